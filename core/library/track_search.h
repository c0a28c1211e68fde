// The track search: one LibraryQuery over the track table and its full-text
// index, every piece of user text bound as a parameter. buildSearch gives
// the one statement that defines the result; searchTracks returns exactly
// its rows, answered by the given SearchIndex when it can (outside a
// caller's transaction, in one read transaction of its own that also reads
// the rows) and by that statement otherwise.
//
// Runs on the thread that owns the given connection (the user-interface
// thread's connection A), which also owns the index.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/library_track.h"
#include "core/api/library_types.h"
#include "core/library/search/search_index.h"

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

// The matching tracks in the query's order, at most query.limit of them.
std::expected<std::vector<api::LibraryTrack>, std::string> searchTracks(sqlite3* database,
                                                                        const api::LibraryQuery& query,
                                                                        SearchIndex* index = nullptr);

}  // namespace vek::core::library
