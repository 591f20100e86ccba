VelmoraDB = {
	["addon"] = "1.4.2",
	["batches"] = {
		["1702659776-1"] = {
			["realm"] = "Tarren Mill",
			[77468] = { 1, 2.5, -3, true, nil },
		},
	},
}
