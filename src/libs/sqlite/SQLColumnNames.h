#pragma once
// SQLColumnNames: the column names of one prepared statement, resolved to their indexes once and
// shared by every result set that reads the statement. Names match without regard to case; of
// names that match each other, the later column wins. Never changed once made.

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class SQLColumnNames {
  class Tag {
    Tag() = default;
    friend class SQLColumnNames;
  };

 public:
  // Case-insensitive map from column name to index; lookups take any case without copying.
  struct CaseInsensitiveHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  struct CaseInsensitiveEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using Map = std::unordered_map<std::string, int, CaseInsensitiveHash, CaseInsensitiveEqual>;

  // One name of the map, as the statement spells it, and the column after it in column order (the
  // first after the last), which a loop reading its columns in order names next.
  struct Column {
    const char* data;
    size_t size;
    int index;
    const Column* following;
  };

  // The names of the statement's columns (none for a null handle).
  static std::shared_ptr<const SQLColumnNames> of(sqlite3_stmt* statement);
  explicit SQLColumnNames(Tag) {}
  SQLColumnNames(const SQLColumnNames&) = delete;
  SQLColumnNames& operator=(const SQLColumnNames&) = delete;

  const Map& map() const { return map_; }
  // The first column in column order, or null when there are none.
  const Column* first() const { return columns_.empty() ? nullptr : &columns_.front(); }

 private:
  Map map_;
  // The map's entries in column order. Made once and never grown after, so the entries'
  // pointers to each other and into the map's keys stay valid.
  std::vector<Column> columns_;
};
