#pragma once
// BlockedWrite: while it lives, every write_file_atomic of the file `name`
// (in any folder) fails as a full or broken disk would make it fail: just
// before the write creates its temporary file, a folder is put at that name,
// so the creation is refused and the target keeps its old content. It uses
// the process's one folder step hook; one at a time, never beside another
// user of the hook.

#include <string>

namespace velmarix::content::testing {

class BlockedWrite {
 public:
  explicit BlockedWrite(std::string name);
  ~BlockedWrite();
  BlockedWrite(const BlockedWrite&) = delete;
  BlockedWrite& operator=(const BlockedWrite&) = delete;
};

}  // namespace velmarix::content::testing
