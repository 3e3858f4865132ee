#pragma once
// The interface files: the page's files compiled into the program (ui/ as it
// is), the MIME type each is served with, the choice of the folder the page
// comes from, and the copy of the compiled-in files in the data folder.
//
// Where the page comes from, in order:
//   1. the folder named by SLATEWING_ORLEN_UI_DIR, when it holds index.html
//      (the user's own choice: working on the page without a rebuild);
//   2. "DesktopUI" in the program's own folder, when it holds index.html;
//   3. the compiled-in files, written to <data folder>/EmbeddedUI/DesktopUI
//      (files already equal are left alone).
// Nothing else is searched: a DesktopUI folder above the program folder or
// in the working directory could be planted by someone else (C:\DesktopUI is
// creatable by any user) and would then drive the bridge.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "protocol/pencil.hpp"

namespace slatewing::host {

struct InterfaceFile {
  std::string_view path;   // relative, '/' separated, at most one folder level
  std::string_view bytes;  // exact contents
};

// The compiled-in table, in its fixed order; index.html first.
std::span<const InterfaceFile> interface_files() noexcept;
const InterfaceFile* find_interface_file(std::span<const InterfaceFile> files, std::string_view path) noexcept;

// The Content-Type for a file of the table, by extension.
std::string_view interface_mime_type(std::string_view path) noexcept;

enum class UiSourceKind : std::uint8_t { Environment, ProgramFolder, Extracted };

struct UiSourceInputs {
  std::optional<std::filesystem::path> env_folder;      // SLATEWING_ORLEN_UI_DIR, when set
  std::optional<std::filesystem::path> program_folder;  // folder of the running executable
  std::filesystem::path extraction_folder;              // see extraction_folder_for
};

struct UiSource {
  std::filesystem::path folder;  // absolute; canonical when that could be had
  UiSourceKind kind = UiSourceKind::Extracted;
};

// <data folder>/EmbeddedUI/DesktopUI
std::filesystem::path extraction_folder_for(const std::filesystem::path& data_folder);

// The environment and the program folder of this process, with the
// extraction folder under `data_folder`.
UiSourceInputs ui_source_inputs(const std::filesystem::path& data_folder);

// Chooses the interface folder; writes the table when it falls back to it.
// An error is a folder or file that could not be written (start-up ends).
Result<UiSource, std::string> ui_source(const UiSourceInputs& inputs, std::span<const InterfaceFile> files);

// Writes every file of the table under `folder` that is missing or differs.
Status<std::string> extract_interface_files(const std::filesystem::path& folder, std::span<const InterfaceFile> files);

// The interface folder's pencil catalog, when it parses; none otherwise (the
// built-in catalog then stays in force).
std::optional<protocol::PencilCatalog> parse_ui_pencil_catalog(std::string_view text);
std::optional<protocol::PencilCatalog> read_ui_pencil_catalog(const std::filesystem::path& interface_folder);

}  // namespace slatewing::host
