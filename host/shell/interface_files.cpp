#include "host/shell/interface_files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "embedded/interface_files.hpp"
#include "protocol/pencil_json.hpp"

namespace slatewing::host {

namespace fs = std::filesystem;

std::span<const InterfaceFile> interface_files() noexcept {
  static const std::vector<InterfaceFile> table = [] {
    std::vector<InterfaceFile> t;
    for (const auto& f : embedded::interface_files()) t.push_back({f.path, f.bytes});
    return t;
  }();
  return table;
}

const InterfaceFile* find_interface_file(std::span<const InterfaceFile> files, std::string_view path) noexcept {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

std::string_view interface_mime_type(std::string_view path) noexcept {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

fs::path extraction_folder_for(const fs::path& data_folder) { return data_folder / "EmbeddedUI" / "DesktopUI"; }

namespace {

bool has_index(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "index.html", ec);
}

fs::path resolved(const fs::path& folder) {
  std::error_code ec;
  fs::path c = fs::canonical(folder, ec);
  if (!ec) return c;
  fs::path a = fs::absolute(folder, ec);
  return ec ? folder : a;
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::string describe(const fs::path& p, const std::error_code& ec) {
  return p.string() + ": " + ec.message();
}

}  // namespace

Status<std::string> extract_interface_files(const fs::path& folder, std::span<const InterfaceFile> files) {
  for (const auto& f : files) {
    fs::path target = folder / fs::path(std::string(f.path)).make_preferred();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(describe(target.parent_path(), ec));
    if (auto existing = read_file(target); existing && *existing == f.bytes) continue;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    if (out) out.close();
    if (!out) return fail(target.string() + ": cannot write the file");
  }
  return {};
}

Result<UiSource, std::string> ui_source(const UiSourceInputs& in, std::span<const InterfaceFile> files) {
  if (in.env_folder && !in.env_folder->empty() && has_index(*in.env_folder))
    return UiSource{resolved(*in.env_folder), UiSourceKind::Environment};
  if (in.program_folder && !in.program_folder->empty() && has_index(*in.program_folder / "DesktopUI"))
    return UiSource{resolved(*in.program_folder / "DesktopUI"), UiSourceKind::ProgramFolder};
  if (auto written = extract_interface_files(in.extraction_folder, files); !written) return fail(written.error());
  return UiSource{resolved(in.extraction_folder), UiSourceKind::Extracted};
}

std::optional<protocol::PencilCatalog> parse_ui_pencil_catalog(std::string_view text) {
  auto parsed = protocol::parse_pencil_catalog_text(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<protocol::PencilCatalog> read_ui_pencil_catalog(const fs::path& interface_folder) {
  auto text = read_file(interface_folder / "pencil-scenarios.json");
  if (!text) return std::nullopt;
  return parse_ui_pencil_catalog(*text);
}

}  // namespace slatewing::host
