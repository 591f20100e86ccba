VelmoraDB = 1
VelmoraDB = { x == 1 }