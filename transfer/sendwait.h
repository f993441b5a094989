#pragma once

#include <cstdint>

namespace transfer {

// What the file going out waits for now, how long it has waited and the
// limit the client holds that wait to: the status counts down to the very
// limit that ends it.
struct SendWait {
  enum class For {
    kNothing,         // no file goes out
    kReply,           // the server's reply to a command (before the data)
    kDataConnection,  // the server's active data connection, after STOR
    kData,            // the data to move again (a stall)
    kFinalReply,      // the server's final reply, once every byte is sent
  };
  For what = For::kNothing;
  std::int64_t ms = 0;
  std::int64_t limitMs = 0;
};

}  // namespace transfer
