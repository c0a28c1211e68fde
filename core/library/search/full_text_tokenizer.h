// The full-text table's own tokenizer (unicode61, diacritics removed, as
// the table declares it), fetched from a connection's FTS5 module, so that
// the search index splits texts and query words into exactly the tokens
// the table holds.
//
// Belongs to the thread of the connection it was fetched from while that
// connection is open; nothing throws; nothing real-time safe.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string_view>

namespace vek::core::library::search {

// The full-text index keeps at most this many bytes of a token, of a query's
// token too.
inline constexpr int maxTokenBytes = 32768;

// The full-text index's own tokenizer, as its table declares it.
class FullTextTokenizer {
 public:
  explicit FullTextTokenizer(sqlite3* database);
  ~FullTextTokenizer();
  FullTextTokenizer(const FullTextTokenizer&) = delete;
  FullTextTokenizer& operator=(const FullTextTokenizer&) = delete;

  explicit operator bool() const { return instance_ != nullptr; }

  // Calls onToken with every token of the text; false when the tokenizer
  // failed.
  bool tokenize(std::string_view text, int flags, const std::function<void(std::string_view)>& onToken);

 private:
  fts5_tokenizer module_{};
  Fts5Tokenizer* instance_ = nullptr;
};

}  // namespace vek::core::library::search
