// The front end's commands of learning after a paste: undo_learn {id}.
#pragma once

namespace commands {

void register_vocab_commands();

}  // namespace commands
