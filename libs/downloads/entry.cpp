#include "downloads/entry.hpp"

namespace velmarix::downloads {

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace velmarix::downloads
