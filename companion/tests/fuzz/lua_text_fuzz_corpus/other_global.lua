AUCTIONATOR_PRICE_DATABASE = { ["Realm"] = { ["123"] = "{h=100,[1]=2}" } }
VelmoraDB = { ["t"] = 1702659776 }