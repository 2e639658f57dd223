// What veskal-query (and its window) tell the platform at start: the name its lines go out
// under, and that a saved query among the hits opens in veskal-query again (the one beside
// this program, else the one on PATH) when roster.conf names no other application.
#pragma once

namespace veskal_query {

void RegisterVeskalQuery();

}  // namespace veskal_query
