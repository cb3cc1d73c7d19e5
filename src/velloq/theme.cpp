#include "velloq/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/logging.h"
#include "velloq/utils.h"

namespace velloq::theme {

namespace {

constexpr const char* kDefaultTheme = "dark";
constexpr const char* kPreferredFamily = "Segoe UI";
constexpr const char* kBaseWidgetStyle = "Fusion";  // plain, cross-platform, fully styleable
constexpr double kDefaultToolbarOpacityPercent = 95.0;
constexpr double kMinToolbarAlpha = 0.1;
constexpr double kMaxToolbarAlpha = 1.0;

// Fixed colours of "Disabled.TButton": background, background while pressed, text.
struct DisabledColors {
  const char* bg;
  const char* pressed;
  const char* fg;
};
constexpr DisabledColors kDisabledDark{"#2E2E2E", "#232323", "#555555"};
constexpr DisabledColors kDisabledLight{"#CCCCCC", "#BBBBBB", "#888888"};

const std::map<std::string, ColorMap, std::less<>>& themes_table() {
  static const std::map<std::string, ColorMap, std::less<>> table = [] {
    // key, dark, light
    static const char* const rows[][3] = {
        {"bg", "#2E2E2E", "#F0F0F0"},
        {"fg", "#EAEAEA", "#1E1E1E"},
        {"accent", "#51A2FF", "#51A2FF"},
        {"accent_fg", "#FFFFFF", "#FFFFFF"},
        {"secondary_bg", "#3C3C3C", "#FFFFFF"},
        {"secondary_fg", "#CCCCCC", "#333333"},
        {"border", "#4A4A4A", "#CCCCCC"},
        {"hover_bg", "#454545", "#E1E1E1"},
        {"hover_fg", "#FFFFFF", "#1E1E1E"},
        {"button_bg", "#51A2FF", "#51A2FF"},
        {"button_fg", "#FFFFFF", "#FFFFFF"},
        {"button_hover_bg", "#3B8FED", "#3B8FED"},
        {"close_bg", "#E81123", "#E81123"},
        {"close_fg", "#FFFFFF", "#FFFFFF"},
        {"close_hover_bg", "#F1707A", "#F1707A"},
        {"confirm_bg", "#107C10", "#107C10"},
        {"confirm_fg", "#FFFFFF", "#FFFFFF"},
        {"confirm_hover_bg", "#0F5B0F", "#0F5B0F"},
        {"warn_bg", "#D19C0B", "#D19C0B"},
        {"warn_fg", "#FFFFFF", "#FFFFFF"},
        {"warn_hover_bg", "#A37B08", "#A37B08"},
        {"cancel_bg", "#D9534F", "#D9534F"},
        {"cancel_fg", "#FFFFFF", "#FFFFFF"},
        {"cancel_hover_bg", "#B8433E", "#B8433E"},
        {"text_bg", "#3C3C3C", "#FFFFFF"},
        {"text_fg", "#EAEAEA", "#1E1E1E"},
        {"text_select_bg", "#51A2FF", "#51A2FF"},
        {"text_header", "#FFFFFF", "#000000"},
        {"text_body", "#EAEAEA", "#1E1E1E"},
        {"text_divider", "#666666", "#AAAAAA"},
        {"loader_overlay_bg", "#000000", "#FFFFFF"},
        {"success", "#1B6AC9", "#1460AD"},
        {"warning", "#7BB8F5", "#5A9FE8"},
        {"menu_bg", "#3C3C3C", "#FFFFFF"},
        {"menu_fg", "#EAEAEA", "#1E1E1E"},
        {"menu_hover_bg", "#4A4A4A", "#E1E1E1"},
        {"menu_border", "#5A5A5A", "#CCCCCC"},
        {"addon_header_bg", "#4A4A4A", "#E1E1E1"},
        {"addon_header_fg", "#EAEAEA", "#1E1E1E"},
        {"addon_body_bg", "#3C3C3C", "#FFFFFF"},
        {"switch_bg", "#5A5A5A", "#CCCCCC"},
        {"switch_fg", "#CCCCCC", "#666666"},
        {"switch_on_bg", "#51A2FF", "#51A2FF"},
        {"switch_on_fg", "#FFFFFF", "#FFFFFF"},
        {"popup_bg", "#2E2E2E", "#F0F0F0"},
        {"popup_border", "#4A4A4A", "#CCCCCC"},
        {"popup_title_bg", "#3C3C3C", "#FFFFFF"},
        {"popup_title_fg", "#EAEAEA", "#1E1E1E"},
        {"popup_text_bg", "#3C3C3C", "#FFFFFF"},
        {"popup_text_fg", "#EAEAEA", "#1E1E1E"},
        {"popup_text_border", "#4A4A4A", "#CCCCCC"},
        {"capture_overlay", "#000000", "#FFFFFF"},
        {"capture_rect", "#51A2FF", "#51A2FF"},
    };
    std::map<std::string, ColorMap, std::less<>> t;
    for (const auto& row : rows) {
      t["dark"][row[0]] = row[1];
      t["light"][row[0]] = row[2];
    }
    return t;
  }();
  return table;
}

// The current theme: an index into THEMES so that get_colors() may be read from any thread.
std::atomic<const ColorMap*> g_current_colors{nullptr};
std::mutex g_state_mutex;  // guards the names, fonts and sheet below (UI thread in practice)
std::string g_current_theme = kDefaultTheme;
std::map<std::string, QFont, std::less<>> g_style_fonts;
QString g_sheet;

// ---- the named styles ----
//
// Option values name colour keys of the current table; values starting with "#" are literal
// colours, other values are taken as they are (fonts, spacing, relief). A state map is an
// ordered list of (state, value) pairs whose first holding pair wins.

using Pairs = std::vector<std::pair<std::string, std::string>>;
struct StateMap {
  std::string option;
  Pairs pairs;
};
struct StyleDef {
  std::string name;
  Pairs options;
  std::vector<StateMap> maps;
};

std::vector<StyleDef> style_table(const DisabledColors& dis) {
  const Pairs no_focus_ring = {{"focusthickness", "0"}};
  auto with = [](Pairs a, const Pairs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<StateMap> close_maps = {
      {"background", {{"active", "close_hover_bg"}}},
      {"foreground", {{"active", "close_fg"}, {"!disabled", "close_bg"}}}};
  return {
      {".", {{"font", "FONT_NORMAL"}, {"background", "bg"}, {"foreground", "fg"}}, {}},
      {"TFrame", {{"background", "secondary_bg"}}, {}},
      {"TLabel",
       {{"background", "secondary_bg"},
        {"foreground", "secondary_fg"},
        {"font", "FONT_NORMAL"},
        {"padding", "5 2"}},
       {}},
      {"Header.TLabel",
       {{"foreground", "fg"}, {"font", "FONT_BOLD"}, {"background", "secondary_bg"}},
       {}},
      {"TScrollbar",
       {{"background", "bg"}, {"troughcolor", "secondary_bg"}, {"borderwidth", "0"}},
       {{"background", {{"active", "accent"}}}}},
      {"Vertical.TScrollbar", {}, {}},
      {"Horizontal.TScrollbar", {}, {}},
      {"TButton",
       with({{"background", "button_bg"},
             {"foreground", "button_fg"},
             {"font", "FONT_BOLD"},
             {"padding", "12 5"},
             {"borderwidth", "0"},
             {"relief", "flat"},
             {"anchor", "center"}},
            no_focus_ring),
       {{"background", {{"active", "button_hover_bg"}, {"!disabled", "button_bg"}}},
        {"foreground", {{"!disabled", "button_fg"}}}}},
      {"Secondary.TButton",
       {{"background", "switch_bg"},
        {"foreground", "switch_fg"},
        {"font", "FONT_BOLD"},
        {"padding", "12 5"},
        {"borderwidth", "1"},
        {"relief", "flat"},
        {"anchor", "center"}},
       {{"background", {{"active", "hover_bg"}, {"!disabled", "switch_bg"}}},
        {"foreground", {{"active", "fg"}, {"!disabled", "switch_fg"}}},
        {"bordercolor", {{"!focus", "border"}, {"focus", "accent"}}}}},
      {"Icon.TButton",
       with({{"background", "secondary_bg"},
             {"foreground", "secondary_fg"},
             {"font", "FONT_ICON"},
             {"padding", "8 5"},
             {"relief", "flat"}},
            no_focus_ring),
       {{"background", {{"active", "hover_bg"}}},
        {"foreground", {{"active", "hover_fg"}, {"!disabled", "secondary_fg"}}}}},
      {"Pinned.Icon.TButton",
       with({{"foreground", "accent"}}, no_focus_ring),
       {{"foreground", {{"active", "accent"}, {"!disabled", "accent"}}}}},
      {"Mode.TButton",
       {{"background", "secondary_bg"},
        {"foreground", "fg"},
        {"font", "FONT_BOLD"},
        {"padding", "12 5"},
        {"relief", "flat"}},
       {{"background", {{"active", "hover_bg"}}},
        {"foreground", {{"active", "hover_fg"}, {"!disabled", "fg"}}}}},
      {"MinimalistMode.Icon.TButton",
       with({{"background", "secondary_bg"},
             {"foreground", "fg"},
             {"font", "FONT_ICON"},
             {"padding", "8 5"},
             {"relief", "flat"}},
            no_focus_ring),
       {{"background", {{"active", "hover_bg"}}},
        {"foreground", {{"active", "hover_fg"}, {"!disabled", "fg"}}}}},
      {"Close.TButton",
       {{"background", "secondary_bg"},
        {"foreground", "close_bg"},
        {"font", "FONT_BOLD"},
        {"padding", "10 5"},
        {"relief", "flat"}},
       close_maps},
      {"PopupClose.TButton",
       {{"background", "popup_title_bg"},
        {"foreground", "close_bg"},
        {"font", "FONT_BOLD"},
        {"padding", "8 3"},
        {"relief", "flat"}},
       close_maps},
      {"Confirm.TButton",
       {{"background", "confirm_bg"}, {"foreground", "confirm_fg"}},
       {{"background", {{"active", "confirm_hover_bg"}}}}},
      {"Warn.TButton",
       {{"background", "warn_bg"}, {"foreground", "warn_fg"}},
       {{"background", {{"active", "warn_hover_bg"}}}}},
      {"Cancel.TButton",
       {{"background", "cancel_bg"}, {"foreground", "cancel_fg"}},
       {{"background", {{"active", "cancel_hover_bg"}}}}},
      {"Menu.TButton",
       {{"background", "menu_bg"},
        {"foreground", "menu_fg"},
        {"font", "FONT_NORMAL"},
        {"padding", "10 8"},
        {"borderwidth", "0"},
        {"relief", "flat"},
        {"anchor", "w"}},
       {{"background", {{"active", "menu_hover_bg"}}}}},
      {"TEntry",
       {{"fieldbackground", "text_bg"},
        {"foreground", "text_fg"},
        {"insertcolor", "text_fg"},
        {"borderwidth", "1"},
        {"relief", "flat"},
        {"padding", "5 5"}},
       {{"bordercolor", {{"focus", "accent"}, {"!focus", "border"}}},
        {"fieldbackground", {{"readonly", "secondary_bg"}}}}},
      {"AddonHeader.TFrame", {{"background", "addon_header_bg"}, {"relief", "flat"}}, {}},
      {"AddonHeader.TLabel",
       {{"background", "addon_header_bg"},
        {"foreground", "addon_header_fg"},
        {"font", "FONT_BOLD"}},
       {}},
      {"AddonBody.TFrame", {{"background", "addon_body_bg"}, {"relief", "flat"}}, {}},
      {"AddonBody.TLabel",
       {{"background", "addon_body_bg"}, {"foreground", "fg"}, {"font", "FONT_NORMAL"}},
       {}},
      {"Switch.TCheckbutton",
       {{"background", "addon_body_bg"}, {"indicatoron", "0"}, {"padding", "0 0"}},
       {{"indicatorbackground", {{"selected", "switch_on_bg"}, {"!selected", "switch_bg"}}},
        {"indicatorforeground", {{"selected", "switch_on_fg"}, {"!selected", "switch_fg"}}}}},
      {"Custom.TCombobox",
       {{"fieldbackground", "text_bg"},
        {"background", "secondary_bg"},
        {"foreground", "text_fg"},
        {"bordercolor", "border"},
        {"arrowcolor", "accent"},
        {"padding", "4 2"}},
       {{"fieldbackground", {{"readonly", "secondary_bg"}}},
        {"arrowcolor", {{"readonly", "accent_fg"}}}}},
      {"Disabled.TButton",
       {{"foreground", dis.fg},
        {"background", dis.bg},
        {"font", "FONT_BOLD"},
        {"padding", "12 5"},
        {"borderwidth", "0"},
        {"relief", "flat"},
        {"anchor", "center"}},
       {{"background", {{"active", dis.pressed}, {"!disabled", dis.bg}}},
        {"foreground", {{"!disabled", dis.fg}}}}},
  };
}

// The states a rule can be keyed on. "active" is the pointer over the widget or pressing it.
enum State : unsigned { ACTIVE = 1, DISABLED = 2, FOCUS = 4, READONLY = 8, SELECTED = 16 };

bool state_holds(const std::string& state, unsigned states) {
  const bool negate = !state.empty() && state[0] == '!';
  const std::string base = negate ? state.substr(1) : state;
  unsigned bit = 0;
  if (base == "active")
    bit = ACTIVE;
  else if (base == "disabled")
    bit = DISABLED;
  else if (base == "focus")
    bit = FOCUS;
  else if (base == "readonly")
    bit = READONLY;
  else if (base == "selected")
    bit = SELECTED;
  else
    return false;
  const bool on = (states & bit) != 0;
  return negate ? !on : on;
}

class Resolver {
 public:
  explicit Resolver(const std::vector<StyleDef>& defs) {
    for (const auto& d : defs) by_name_[d.name] = &d;
  }

  // "Pinned.Icon.TButton" -> itself, "Icon.TButton", "TButton", ".".
  std::vector<const StyleDef*> chain(const std::string& name) const {
    std::vector<const StyleDef*> out;
    std::string n = name;
    while (true) {
      if (auto it = by_name_.find(n); it != by_name_.end()) out.push_back(it->second);
      if (n == ".") break;
      const auto dot = n.find('.');
      n = dot == std::string::npos ? "." : n.substr(dot + 1);
    }
    return out;
  }

  // The option's value in `states`: at each level from the named style up, a holding pair of
  // its state map, else its plain value; the first level that answers wins.
  std::optional<std::string> value(const std::string& name, const std::string& option,
                                   unsigned states) const {
    for (const StyleDef* level : chain(name)) {
      for (const auto& m : level->maps) {
        if (m.option != option) continue;
        for (const auto& [state, v] : m.pairs) {
          if (state_holds(state, states)) return v;
        }
      }
      for (const auto& [opt, v] : level->options) {
        if (opt == option) return v;
      }
    }
    return std::nullopt;
  }

 private:
  std::map<std::string, const StyleDef*> by_name_;
};

// The kind of widget a style is for, from the last part of its name.
enum class Kind { Any, Frame, Label, Button, Scrollbar, Entry, Checkbutton, Combobox };

Kind kind_of(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string cls = dot == std::string::npos ? name : name.substr(dot + 1);
  if (cls == "TFrame") return Kind::Frame;
  if (cls == "TLabel") return Kind::Label;
  if (cls == "TButton") return Kind::Button;
  if (cls == "TScrollbar") return Kind::Scrollbar;
  if (cls == "TEntry") return Kind::Entry;
  if (cls == "TCheckbutton") return Kind::Checkbutton;
  if (cls == "TCombobox") return Kind::Combobox;
  return Kind::Any;
}

class SheetWriter {
 public:
  SheetWriter(const Resolver& r, const ColorMap& colors,
              const std::map<std::string, QFont, std::less<>>& fonts)
      : r_(r), colors_(colors), fonts_(fonts) {}

  void style(const std::string& name) {
    const Kind kind = kind_of(name);
    const QString sel =
        QStringLiteral("*[%1=\"%2\"]").arg(STYLE_PROPERTY, QString::fromStdString(name));
    // Rules of equal weight: the later one wins, so the rest state comes first and each state
    // rule carries only what differs from it.
    const auto rest = declarations(name, kind, 0);
    rule(sel, rest.main);
    for (const auto& [sub, decl] : rest.sub) rule(sel + sub, decl);
    struct StateRule {
      unsigned states;
      QStringList pseudo;
    };
    std::vector<StateRule> states = {{DISABLED, {":disabled"}}, {FOCUS, {":focus"}}};
    if (kind == Kind::Entry) states.push_back({READONLY, {":read-only"}});
    if (kind == Kind::Combobox) states.push_back({READONLY, {":!editable"}});
    if (kind == Kind::Checkbutton) states.push_back({SELECTED, {":checked"}});
    states.push_back({ACTIVE, {":hover", ":pressed"}});
    for (const auto& st : states) {
      const auto d = declarations(name, kind, st.states);
      auto diff = [](const QStringList& a, const QStringList& base) {
        QStringList out;
        for (const auto& x : a)
          if (!base.contains(x)) out << x;
        return out;
      };
      QStringList sels;
      for (const auto& p : st.pseudo) sels << sel + p;
      rule(sels.join(", "), diff(d.main, rest.main));
      for (const auto& [sub, decl] : d.sub) {
        auto base_it = rest.sub.find(sub);
        const QStringList changed = base_it == rest.sub.end() ? decl : diff(decl, base_it->second);
        QStringList subsels;
        // A sub-control's state follows its widget's, written after the sub-control.
        for (const auto& p : st.pseudo) subsels << sel + sub + p;
        rule(subsels.join(", "), changed);
      }
    }
  }

  QString text() const { return out_; }

 private:
  struct Decls {
    QStringList main;
    std::map<QString, QStringList> sub;  // sub-control (e.g. "::handle") -> declarations
  };

  void rule(const QString& selector, const QStringList& decls) {
    if (decls.isEmpty()) return;
    out_ += selector + " { " + decls.join(" ") + " }\n";
  }

  QString color(const std::string& v) const {
    if (!v.empty() && v[0] == '#') return QString::fromStdString(v);
    auto it = colors_.find(v);
    return QString::fromStdString(it == colors_.end() ? std::string("#000000") : it->second);
  }

  std::optional<std::string> opt(const std::string& name, const char* option, unsigned st) const {
    return r_.value(name, option, st);
  }

  QStringList font_decls(const std::string& font_name) const {
    auto it = fonts_.find(font_name);
    if (it == fonts_.end()) return {};
    const QFont& f = it->second;
    return {QStringLiteral("font-family: \"%1\";").arg(f.family()),
            QStringLiteral("font-size: %1pt;").arg(f.pointSize()),
            QStringLiteral("font-weight: %1;").arg(f.bold() ? "bold" : "normal"),
            QStringLiteral("font-style: %1;").arg(f.italic() ? "italic" : "normal")};
  }

  // "12 5" (horizontal, vertical) -> CSS order (vertical, horizontal).
  static QString padding(const std::string& hv) {
    const auto space = hv.find(' ');
    const std::string h = hv.substr(0, space);
    const std::string v = space == std::string::npos ? h : hv.substr(space + 1);
    return QStringLiteral("padding: %1px %2px;")
        .arg(QString::fromStdString(v), QString::fromStdString(h));
  }

  Decls declarations(const std::string& name, Kind kind, unsigned st) const {
    Decls d;
    auto& m = d.main;
    const auto bg = opt(name, "background", st);
    const auto fg = opt(name, "foreground", st);
    const auto font = opt(name, "font", st);
    const auto pad = opt(name, "padding", st);
    const auto bw = opt(name, "borderwidth", st);
    const auto bc = opt(name, "bordercolor", st);
    if (font) m << font_decls(*font);
    if (fg) m << QStringLiteral("color: %1;").arg(color(*fg));
    if (pad && kind != Kind::Scrollbar) m << padding(*pad);

    switch (kind) {
      case Kind::Scrollbar: {
        // The thumb takes the style's background and fills the trough; no arrow buttons.
        if (const auto trough = opt(name, "troughcolor", st))
          m << QStringLiteral("background-color: %1;").arg(color(*trough));
        m << "border: none;"
          << "margin: 0px;";
        if (bg)
          d.sub["::handle"] << QStringLiteral("background-color: %1;").arg(color(*bg))
                            << "border: none;"
                            << "min-height: 20px;"
                            << "min-width: 20px;";
        d.sub["::add-line"] << "width: 0px;"
                            << "height: 0px;"
                            << "border: none;"
                            << "background: none;";
        d.sub["::sub-line"] << "width: 0px;"
                            << "height: 0px;"
                            << "border: none;"
                            << "background: none;";
        d.sub["::add-page"] << "background: none;";
        d.sub["::sub-page"] << "background: none;";
        break;
      }
      case Kind::Entry:
      case Kind::Combobox: {
        if (const auto field = opt(name, "fieldbackground", st))
          m << QStringLiteral("background-color: %1;").arg(color(*field));
        const int width = bw ? std::atoi(bw->c_str()) : 1;
        m << QStringLiteral("border: %1px solid %2;").arg(width).arg(color(bc.value_or("border")));
        if (kind == Kind::Combobox) {
          d.sub["::drop-down"]
              << "border: none;"
              << "width: 16px;"
              << QStringLiteral("background-color: %1;").arg(color(bg.value_or("secondary_bg")));
          if (const auto arrow = opt(name, "arrowcolor", st))
            d.sub["::down-arrow"] << "width: 0px;"
                                  << "height: 0px;"
                                  << "border-left: 4px solid transparent;"
                                  << "border-right: 4px solid transparent;"
                                  << QStringLiteral("border-top: 5px solid %1;").arg(color(*arrow));
        }
        break;
      }
      case Kind::Checkbutton: {
        // Without an indicator the whole switch shows its state.
        const auto ibg = opt(name, "indicatorbackground", st);
        const auto ifg = opt(name, "indicatorforeground", st);
        if (ibg)
          m << QStringLiteral("background-color: %1;").arg(color(*ibg));
        else if (bg)
          m << QStringLiteral("background-color: %1;").arg(color(*bg));
        if (ifg) m << QStringLiteral("color: %1;").arg(color(*ifg));
        m << "border: none;";
        d.sub["::indicator"] << "width: 0px;"
                             << "height: 0px;";
        break;
      }
      case Kind::Button: {
        if (bg) m << QStringLiteral("background-color: %1;").arg(color(*bg));
        const int width = bw ? std::atoi(bw->c_str()) : 0;
        if (width > 0)
          m << QStringLiteral("border: %1px solid %2;")
                   .arg(width)
                   .arg(color(bc.value_or("border")));
        else
          m << "border: none;";
        if (const auto anchor = opt(name, "anchor", st))
          m << QStringLiteral("text-align: %1;").arg(*anchor == "w" ? "left" : "center");
        if (const auto ring = opt(name, "focusthickness", st); ring && *ring == "0")
          m << "outline: none;";
        break;
      }
      case Kind::Frame:
      case Kind::Label:
      case Kind::Any:
        if (bg) m << QStringLiteral("background-color: %1;").arg(color(*bg));
        m << "border: none;";
        break;
    }
    return d;
  }

  const Resolver& r_;
  const ColorMap& colors_;
  const std::map<std::string, QFont, std::less<>>& fonts_;
  QString out_;
};

QFont make_font(const QString& family, int points, bool bold, bool italic) {
  QFont f(family, points);
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

}  // namespace

const std::map<std::string, ColorMap, std::less<>>& THEMES() {
  return themes_table();
}

const ColorMap& get_colors() {
  if (const ColorMap* c = g_current_colors.load(std::memory_order_acquire)) return *c;
  return themes_table().at(kDefaultTheme);
}

std::string CURRENT_THEME() {
  std::lock_guard lock(g_state_mutex);
  return g_current_theme;
}

QString style_sheet() {
  std::lock_guard lock(g_state_mutex);
  return g_sheet;
}

std::optional<QFont> style_font(std::string_view name) {
  std::lock_guard lock(g_state_mutex);
  auto it = g_style_fonts.find(name);
  if (it == g_style_fonts.end()) return std::nullopt;
  return it->second;
}

void set_widget_style(QWidget* widget, std::string_view style_name) {
  if (!widget) return;
  widget->setProperty(STYLE_PROPERTY,
                      QString::fromUtf8(style_name.data(), static_cast<int>(style_name.size())));
  // Plain widgets and frames paint a style-sheet background only with this attribute.
  widget->setAttribute(Qt::WA_StyledBackground, true);
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

void apply_styles(std::string_view theme_name, json* settings) {
  const auto& themes = themes_table();
  std::string current;
  {
    std::lock_guard lock(g_state_mutex);
    if (!theme_name.empty()) {
      if (auto it = themes.find(theme_name); it != themes.end()) {
        g_current_theme = it->first;
        g_current_colors.store(&it->second, std::memory_order_release);
        if (settings) {
          if (!settings->is_object()) *settings = json::object();
          (*settings)["theme"] = it->first;
        }
      }
    }
    current = g_current_theme;
  }
  const ColorMap& colors = get_colors();

  // The base style is chosen once: replacing it re-polishes every widget of the program.
  static bool base_style_chosen = false;
  if (!base_style_chosen) {
    base_style_chosen = true;
    if (QStyleFactory::keys().contains(kBaseWidgetStyle, Qt::CaseInsensitive))
      QApplication::setStyle(QStyleFactory::create(kBaseWidgetStyle));
  }

  const QString family = QFontDatabase::families().contains(kPreferredFamily)
                             ? QString(kPreferredFamily)
                             : QApplication::font().family();
  std::map<std::string, QFont, std::less<>> fonts = {
      {"FONT_NORMAL", make_font(family, 10, false, false)},
      {"FONT_BOLD", make_font(family, 10, true, false)},
      {"FONT_LARGE_BOLD", make_font(family, 11, true, false)},
      {"FONT_ICON", make_font(family, 12, false, false)},
      {"FONT_SMALL_ITALIC", make_font(family, 9, false, true)},
  };

  const auto defs = style_table(current == "light" ? kDisabledLight : kDisabledDark);
  const Resolver resolver(defs);
  SheetWriter writer(resolver, colors, fonts);
  for (const auto& d : defs) {
    if (d.name != ".") writer.style(d.name);
  }
  const QString sheet = writer.text();
  {
    std::lock_guard lock(g_state_mutex);
    g_style_fonts = std::move(fonts);
    g_sheet = sheet;
  }
  if (auto* qapp = qobject_cast<QApplication*>(QCoreApplication::instance()))
    qapp->setStyleSheet(sheet);
  core::logging::print_line("Applied " + current + " theme styles.");
}

double _toolbar_target_alpha(const json& settings) {
  json value = nullptr;
  if (settings.is_object()) {
    if (auto it = settings.find("toolbar_opacity"); it != settings.end()) value = *it;
  }
  if (!utils::truthy(value)) value = kDefaultToolbarOpacityPercent;
  const auto whole = utils::whole_number(value);
  if (!whole) return kDefaultToolbarOpacityPercent / 100.0;
  return std::clamp(static_cast<double>(*whole) / 100.0, kMinToolbarAlpha, kMaxToolbarAlpha);
}

double _toolbar_target_alpha() {
  core::App* a = core::current();
  if (!a) return kDefaultToolbarOpacityPercent / 100.0;
  return a->with_settings([](const json& s) { return _toolbar_target_alpha(s); });
}

}  // namespace velloq::theme
