// The command table: every command of the front end whose operation exists,
// registered by name with its argument keys in their order.
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "framework/app.hpp"

namespace commands {

void register_all() {}

}  // namespace commands
