#pragma once
#include "commands/command_table.hpp"

namespace murlowen::capture {

// list_audio_segments, storage_status, cleanup_old_audio, open_storage_folder.
void bind_storage_commands(commands::CommandTable& table);

}  // namespace murlowen::capture
