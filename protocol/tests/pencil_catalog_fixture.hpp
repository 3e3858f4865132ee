#pragma once
// The built-in catalog as the product defines it, written out by hand so a
// changed or broken catalog file fails the tests instead of shipping.

#include <string>
#include <vector>

#include "protocol/pencil.hpp"

namespace slatewing::protocol::testing {

inline PencilBinding key(std::uint16_t code, std::uint32_t mods = 0) {
  return {PencilBindingType::key, std::nullopt, std::vector<PencilChord>{{code, mods}}};
}

inline PencilBinding alternate(PencilChord first, PencilChord second) {
  return {PencilBindingType::alternate, std::nullopt, std::vector<PencilChord>{first, second}};
}

inline PencilScenario catalog_entry(std::string id, std::string name, PencilScenarioKind kind,
                                    std::optional<std::vector<std::string>> win_exe,
                                    std::vector<std::string> patterns, PencilBinding double_tap,
                                    std::optional<PencilBinding> squeeze = std::nullopt) {
  PencilScenario s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.kind = kind;
  s.enabled = true;
  s.patterns = std::move(patterns);
  s.win_exe = std::move(win_exe);
  s.squeeze = std::move(squeeze);
  s.double_tap = std::move(double_tap);
  return s;
}

inline PencilCatalog expected_builtin_catalog() {
  using V = std::vector<std::string>;
  const auto app = PencilScenarioKind::app;
  const auto web = PencilScenarioKind::web;
  const auto none = std::nullopt;
  PencilCatalog c;
  c.defaults = {
      catalog_entry("builtin.native.krita", "Krita", app, V{"krita.exe"}, {"org.krita", "org.kde.krita"}, key(14)),
      catalog_entry("builtin.native.csp", "Clip Studio Paint", app, V{"CLIPStudioPaint.exe"},
                    {"jp.co.celsys.CLIPSTUDIOPAINT", "jp.co.celsys.CLIPSTUDIOPAINT.ex",
                     "jp.co.celsys.CLIPSTUDIOPAINT.pro"},
                    alternate({14, 0}, {35, 0})),
      catalog_entry("builtin.native.affinity", "Affinity Photo / Designer 2", app, V{"Photo.exe", "Designer.exe"},
                    {"com.seriflabs.affinityphoto2", "com.seriflabs.affinitydesigner2",
                     "com.seriflabs.affinityphoto2beta", "com.seriflabs.affinitydesigner2beta"},
                    alternate({14, 0}, {11, 0})),
      catalog_entry("builtin.native.blender", "Blender", app, V{"blender.exe"}, {"org.blenderfoundation.blender"},
                    key(3)),
      catalog_entry("builtin.native.goodnotes", "Goodnotes", app, V{}, {"com.goodnotesapp.x", "com.goodnotesapp.x.mac"},
                    alternate({14, 0}, {35, 0})),
      catalog_entry("builtin.native.onenote", "Microsoft OneNote", app, V{"ONENOTE.EXE"}, {"com.microsoft.onenote.mac"},
                    key(16, 1), builtin_binding(PencilBuiltinAction::undo)),
      catalog_entry("builtin.web.excalidraw", "Excalidraw", web, none, {"Excalidraw"}, alternate({26, 0}, {29, 0})),
      catalog_entry("builtin.web.figjam", "FigJam", web, none, {"FigJam"}, alternate({51, 2}, {46, 0})),
      catalog_entry("builtin.web.photopea", "Photopea", web, none, {"Photopea"}, alternate({14, 0}, {11, 0})),
      catalog_entry("builtin.web.miro", "Miro", web, none, {"Miro"}, alternate({14, 0}, {35, 0})),
      catalog_entry("builtin.web.tldraw", "tldraw", web, none, {"tldraw"}, alternate({14, 0}, {2, 0})),
  };
  c.templates = {
      catalog_entry("builtin.native.figma", "Figma", app, V{"Figma.exe"}, {"com.figma.Desktop"},
                    alternate({35, 2}, {9, 0})),
      catalog_entry("builtin.native.freeform", "Freeform", app, V{}, {"com.apple.freeform"},
                    builtin_binding(PencilBuiltinAction::redo), builtin_binding(PencilBuiltinAction::undo)),
      catalog_entry("builtin.native.photoshop", "Adobe Photoshop", app, V{"Photoshop.exe"}, {"com.adobe.Photoshop"},
                    alternate({14, 0}, {11, 0})),
  };
  return c;
}

}  // namespace slatewing::protocol::testing
