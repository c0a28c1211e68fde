/*
 * Gives each distinct text a number and finds that number again. An intern call looks up the value
 * and claims the next number in one map step, then appends to the arrays that the number indexes.
 * An add call probes first, makes room in the table, appends the text and only then places the id,
 * because placing hashes the text read back through the id. Sorting is put off: new ids collect in
 * unsorted_ until settle merges them into sorted_.
 */
#include "core/library/search/string_pool.h"

#include <functional>

#include "core/library/search/glob_matcher.h"

namespace vek::core::library::search {

std::uint32_t StringPool::intern(std::string_view value) {
  auto [at, added] = index_.try_emplace(std::string(value), static_cast<std::uint32_t>(starts_.size()));
  if (added) {
    starts_.push_back(static_cast<std::uint32_t>(arena_.size()));
    sizes_.push_back(static_cast<std::uint32_t>(value.size()));
    masks_.push_back(byteMask(value));
    arena_ += value;
    arena_.push_back('\0');
  }
  return at->second;
}

std::size_t StringPool::bytes() const {
  std::size_t nodes = 0;
  for (const auto& [key, value] : index_) {
    nodes += 48 + key.capacity();
  }
  return arena_.capacity() + (starts_.capacity() + sizes_.capacity()) * 4 + masks_.capacity() * 8 + nodes +
         index_.bucket_count() * 8;
}

std::uint32_t Vocabulary::add(std::string_view word) {
  if (const auto found = find(word)) {
    return *found;
  }
  // The new word is counted in: a table of 1024 takes its 512th word as it is and doubles for the
  // 513th. An empty table grows at the first word.
  if ((size() + 1) * 2 > table_.size()) {
    grow();
  }
  const auto id = static_cast<std::uint32_t>(size());
  text_ += word;
  starts_.push_back(static_cast<std::uint32_t>(text_.size()));
  place(id);
  unsorted_.push_back(id);
  return id;
}

std::optional<std::uint32_t> Vocabulary::find(std::string_view word) const {
  if (table_.empty()) {
    return std::nullopt;
  }
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = std::hash<std::string_view>{}(word)&mask;; at = (at + 1) & mask) {
    const std::uint32_t entry = table_[at];
    if (entry == 0) {
      return std::nullopt;
    }
    if (this->word(entry - 1) == word) {
      return entry - 1;
    }
  }
}

void Vocabulary::settle() {
  if (unsorted_.empty()) {
    return;
  }
  const auto less = [this](std::uint32_t a, std::uint32_t b) { return word(a) < word(b); };
  std::sort(unsorted_.begin(), unsorted_.end(), less);
  const std::size_t middle = sorted_.size();
  sorted_.insert(sorted_.end(), unsorted_.begin(), unsorted_.end());
  std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(middle), sorted_.end(), less);
  unsorted_.clear();
  unsorted_.shrink_to_fit();
}

void Vocabulary::place(std::uint32_t id) {
  const std::size_t mask = table_.size() - 1;
  std::size_t at = std::hash<std::string_view>{}(word(id)) & mask;
  while (table_[at] != 0) {
    at = (at + 1) & mask;
  }
  table_[at] = id + 1;
}

void Vocabulary::grow() {
  table_.assign(std::max<std::size_t>(1024, table_.size() * 2), 0);
  // A word's slot depends on the mask, and so on the table's size, so each word is hashed and
  // placed anew.
  for (std::uint32_t id = 0; id < size(); ++id) {
    place(id);
  }
}

}  // namespace vek::core::library::search
