/*
 * Borrows the unicode61 tokenizer from a connection's FTS5 module and runs texts through it. The
 * constructor asks FTS5 for its API table, looks the tokenizer up there and creates one instance,
 * which the destructor deletes. If a step fails the instance stays null and the object tests
 * false, which callers must check before tokenizing.
 */
#include "core/library/search/full_text_tokenizer.h"

#include <algorithm>
#include <limits>

namespace vek::core::library::search {

FullTextTokenizer::FullTextTokenizer(sqlite3* database) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return;
  }
  // FTS5 writes its API pointer through this bound address during the step, so `api` is read only
  // afterwards.
  sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  void* user = nullptr;
  if (api == nullptr || api->xFindTokenizer(api, "unicode61", &user, &module_) != SQLITE_OK) {
    return;
  }
  const char* arguments[] = {"remove_diacritics", "2"};
  if (module_.xCreate(user, arguments, 2, &instance_) != SQLITE_OK) {
    instance_ = nullptr;
  }
}

FullTextTokenizer::~FullTextTokenizer() {
  if (instance_ != nullptr) {
    module_.xDelete(instance_);
  }
}

bool FullTextTokenizer::tokenize(std::string_view text, int flags,
                                 const std::function<void(std::string_view)>& onToken) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  // Without captures the lambda converts to the C callback FTS5 expects; onToken travels through
  // the context pointer instead.
  const auto call = [](void* context, int, const char* token, int size, int, int) -> int {
    (*static_cast<const std::function<void(std::string_view)>*>(context))(
        std::string_view(token, static_cast<std::size_t>(std::min(size, maxTokenBytes))));
    return SQLITE_OK;
  };
  auto* context = const_cast<std::function<void(std::string_view)>*>(&onToken);
  return module_.xTokenize(instance_, context, flags, text.data(), static_cast<int>(text.size()), call) == SQLITE_OK;
}

}  // namespace vek::core::library::search
