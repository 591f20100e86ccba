local x = 1
VelmoraDB == 2
 VelmoraDB = 3
VelmoraDB	= { a = 1; b = { "x", y = [[z]] }, }
