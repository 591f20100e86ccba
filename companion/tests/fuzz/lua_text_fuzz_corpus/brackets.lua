VelmoraDB = { [==[
long]]]=]==], [[
x]], --[[ c ]] -- line
 1 }