#pragma once
// The bridge's own calls into Windows: the clipboard, the user's interface
// languages, the shell's "open", and the update checker's wake-up of the
// window. The portable halves (how the texts are encoded and split) are
// declared for both builds so that they are tested natively too.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace slatewing::host {

// The names of a MUI language list: NUL-separated, ended by an empty name.
std::vector<std::string> split_language_list(std::u16string_view list);
// The text as CF_UNICODETEXT holds it: UTF-16 with its terminating NUL.
std::u16string clipboard_units(std::string_view text);

#ifdef _WIN32
// Puts the text on the clipboard as Unicode text; failures are silent.
void copy_text_to_clipboard(std::string_view text);
// GetUserPreferredUILanguages (MUI_LANGUAGE_NAME), in the user's order;
// ["en-US"] when the list cannot be read or is empty.
std::vector<std::string> preferred_ui_languages();
// ShellExecuteW "open" with a normal window; true when the system took it.
bool shell_open(std::string_view address);
// Posts kUpdateMessage to the window; false when the post failed.
bool post_update_results(void* window);
#endif

}  // namespace slatewing::host
