/*
 * Builds the case-insensitive map from column name to index for one prepared statement. It also
 * builds a vector of Column entries in column order; each entry points into the map's keys and
 * links to the next entry, with the last linking back to the first. `of` fills the map first and
 * the vector after it, so the entries can borrow key storage from map nodes, which never move.
 */
#include "sqlite/SQLColumnNames.h"

#include <algorithm>

namespace {

// ASCII only, as SQLite folds names.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

size_t SQLColumnNames::CaseInsensitiveHash::operator()(std::string_view s) const {
  // Each folded byte is xored into the hash and then multiplied (FNV-1a), so names that are equal
  // under the fold always hash alike.
  size_t h = 1469598103934665603ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(lower(c));
    h *= 1099511628211ull;
  }
  return h;
}

bool SQLColumnNames::CaseInsensitiveEqual::operator()(std::string_view a,
                                                      std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::shared_ptr<const SQLColumnNames> SQLColumnNames::of(sqlite3_stmt* statement) {
  auto names = std::make_shared<SQLColumnNames>(Tag());
  int count = statement ? sqlite3_column_count(statement) : 0;
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    // insert_or_assign keeps the first spelling as the key but takes the later index. Columns "id"
    // and "ID" leave one entry, "id" → 1. A null name maps as empty text.
    names->map_.insert_or_assign(std::string(name ? name : ""), i);
  }
  std::vector<Column>& columns = names->columns_;
  columns.reserve(names->map_.size());
  for (const auto& [key, index] : names->map_) {
    columns.push_back({key.data(), key.size(), index, nullptr});
  }
  std::sort(columns.begin(), columns.end(),
            [](const Column& a, const Column& b) { return a.index < b.index; });
  for (size_t i = 0; i < columns.size(); ++i) {
    // The last entry links back to the first. With three columns, the links run 0→1, 1→2, 2→0.
    columns[i].following = &columns[i + 1 == columns.size() ? 0 : i + 1];
  }
  return names;
}
