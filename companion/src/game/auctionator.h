#pragma once
// Auctionator's item prices, reduced to the last seven days of each account's price database.

#include <optional>
#include <span>

#include "common/json.h"
#include "game/types.h"

namespace vc {

// Reads the global AUCTIONATOR_PRICE_DATABASE of every account's Auctionator.lua, in the
// order of `accounts`, and returns {realm: {item: [[day, price], ...]}} with the pairs in
// ascending day order. Each database keeps only the days from its own newest day minus 6 to
// that newest day; an item with no day there but with a current price gets the single pair
// (newest, current). Where two accounts give a price for the same realm, item and day, the
// earlier account's price stays.
//
// Nothing is read when `enabled` (the `auctionator` setting) is off. Never fails: an unreadable
// file, a parse error or a value of the wrong shape drops only what it concerns. The result is
// nullopt rather than an empty object when no price survives. Keeps no state; runs on the
// caller's thread.
std::optional<Json> read_auctionator_prices(std::span<AccountFiles const> accounts, bool enabled);

}  // namespace vc
