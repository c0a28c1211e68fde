// The track search: one LibraryQuery over the track table and its full-text
// index, every piece of user text bound as a parameter. buildSearch gives
// the one statement that defines the result; searchTracks returns exactly
// its rows, reached through the search indexes of the database by a few
// statements chosen for the query (see track_search.cpp), in one read
// transaction.
//
// Runs on the thread that owns the given connection (the user-interface
// thread's connection A). Keeps nothing between calls except through the
// given SearchCache: a search outside a caller's transaction answers from
// the cache's snapshot when one matches the connection's data, and asks
// SQLite otherwise.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/library_track.h"
#include "core/api/library_types.h"
#include "core/library/search_cache.h"

namespace vek::core::library {

// Maximal runs of bytes other than space, tab, line feed and carriage return.
std::vector<std::string_view> splitWords(std::string_view text);

// foldText of the text with every "[" written as "[[]", so that only "*" and
// "?" act as wildcards in a GLOB pattern.
std::string globPattern(std::string_view text);

// The statement text and its text parameters, in binding order.
struct SearchStatement {
  std::string sql;
  std::vector<std::string> parameters;
};
SearchStatement buildSearch(const api::LibraryQuery& query);

// Installs the SQL functions the search uses on a connection (vek_in_ids,
// vek_contains); called once when the connection opens, before any
// statement is prepared.
void registerSearchFunctions(sqlite3* database);

// The matching tracks in the query's order, at most query.limit of them.
std::expected<std::vector<api::LibraryTrack>, std::string> searchTracks(sqlite3* database,
                                                                        const api::LibraryQuery& query,
                                                                        SearchCache* cache = nullptr);

}  // namespace vek::core::library
