/*
 * Checks how a keyboard layout name such as "de(nodeadkeys)" is found, from the parsing of tool
 * output up to the choice between sources. The parser tests run tables of fixed text, where
 * std::nullopt means that no layout was found. The detection test puts ScriptedSources in place of
 * the real tools and compares both the answer and the list of sources asked, since a source
 * without a layout must pass the question on to the next. The last test starts real programs
 * through run_tool.
 */
#include "src/desktop/keyboard_layout.h"

#include <gtest/gtest.h>

#include <map>

namespace velto::desktop {
namespace {

// One row for the three parser tables: the text handed in and the layout expected from it, with
// name printed when the row fails.
struct KeyLinesCase {
  const char* name;
  std::string output;
  std::optional<std::string> layout;
};

TEST(KeyboardLayoutKeyLines, SetxkbmapOutputs) {
  // Layout and variant lists are matched by position and only the first items count: "us,de" with
  // ",nodeadkeys" gives "us", because nodeadkeys belongs to de. An empty first layout ends the
  // search, even if a later line has one.
  const KeyLinesCase cases[] = {
      {"layout and variant", "rules:      evdev\nmodel:      pc105\nlayout:     de\nvariant:    nodeadkeys\n",
       "de(nodeadkeys)"},
      {"first items only; an empty first variant counts as none",
       "layout:     us,de\nvariant:    ,nodeadkeys\n", "us"},
      {"no variant line", "rules: evdev\nlayout: fr\n", "fr"},
      {"carriage returns and surrounding blanks", "  layout:  gb , us \r\n  variant: extd\r\n", "gb(extd)"},
      {"no layout line", "rules: evdev\nmodel: pc105\n", std::nullopt},
      {"the first layout line decides, even when empty", "layout:   ,de\nlayout: us\n", std::nullopt},
      {"a key inside another line does not count", "xlayout: de\n", std::nullopt},
      {"empty output", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout_from_keys(c.output, "layout:", "variant:"), c.layout) << c.name;
  }
}

// The same parser with other key names. The VC Keymap line is for the text console, so its
// "de-nodeadkeys" must not be taken for a layout.
TEST(KeyboardLayoutKeyLines, LocalectlOutput) {
  const std::string output =
      "   System Locale: LANG=de_DE.UTF-8\n       VC Keymap: de-nodeadkeys\n      X11 Layout: de\n"
      "     X11 Variant: nodeadkeys\n";
  EXPECT_EQ(layout_from_keys(output, "X11 Layout:", "X11 Variant:"), "de(nodeadkeys)");
  EXPECT_EQ(
      layout_from_keys("   System Locale: LANG=C\n       VC Keymap: n/a\n", "X11 Layout:", "X11 Variant:"),
      std::nullopt);
}

TEST(KeyboardLayoutGnome, InputSourceLists) {
  // The first xkb pair with a value wins, and other source types are passed over. The plus sign
  // parts layout from variant: 'de+nodeadkeys' becomes "de(nodeadkeys)", while 'fr+' keeps an
  // empty pair of brackets.
  const KeyLinesCase cases[] = {
      {"xkb with a variant", "[('xkb', 'de+nodeadkeys'), ('xkb', 'us')]\n", "de(nodeadkeys)"},
      {"an ibus source first", "[('ibus', 'mozc-jp'), ('xkb', 'jp')]\n", "jp"},
      {"nothing after the plus sign", "[('xkb', 'fr+')]", "fr()"},
      {"an empty value is skipped", "[('xkb', ''), ('xkb', 'it')]", "it"},
      {"an empty list", "@a(ss) []\n", std::nullopt},
      {"a part with one quoted text", "[('xkb')]", std::nullopt},
      {"no parentheses at all", "'xkb', 'de'", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gnome_layout(c.output), c.layout) << c.name;
}

TEST(KeyboardLayoutKde, KxkbrcFiles) {
  // Keys count only within the [Layout] section. Unlike the key lines above, the last LayoutList
  // decides here, and Use=false turns the list off wherever it stands in the section, with or
  // without blanks around the equals sign.
  const KeyLinesCase cases[] = {
      {"first layout and an empty first variant", "[Layout]\nLayoutList=us,de\nVariantList=,nodeadkeys\n",
       "us"},
      {"layout and variant",
       "[Layout]\nDisplayNames=,\nLayoutList=de,us\nUse=true\nVariantList=nodeadkeys,\n", "de(nodeadkeys)"},
      {"Use=false wins over a layout list", "[Layout]\nLayoutList=us\nUse = false\n", std::nullopt},
      {"the keys under another section", "[Other]\nLayoutList=us\n[Layout]\nModel=pc105\n", std::nullopt},
      {"a later list replaces an earlier one", "[Layout]\nLayoutList=us\nLayoutList=  fr ,de\n", "fr"},
      {"Use=false under another section does not count", "[Other]\nUse=false\n[Layout]\nLayoutList=es\n",
       "es"},
      {"lines without an equals sign are skipped", "[Layout]\nLayoutList\nLayoutList=pl\n", "pl"},
      {"no layout list", "[Layout]\nVariantList=nodeadkeys\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kde_layout(c.output), c.layout) << c.name;
}

// Sources that answer from a table and note what was asked.
struct ScriptedSources {
  std::map<std::string, std::string> outputs;  // "program arg arg" -> output
  std::optional<std::string> kxkbrc;
  std::vector<std::string> asked;

  // The functions capture this, so the ScriptedSources object has to stay in place for as long as
  // they may be called.
  LayoutSources sources() {
    LayoutSources sources;
    sources.run_tool = [this](const std::string& program, const std::vector<std::string>& args) {
      std::string line = program;
      for (const auto& arg : args) line += " " + arg;
      // Noted before the lookup, so sources that have no answer appear in the list as well.
      asked.push_back(line);
      auto found = outputs.find(line);
      // A command missing from the table acts like a tool that is not installed or failed.
      return found == outputs.end() ? std::nullopt : std::optional<std::string>{found->second};
    };
    sources.read_kxkbrc = [this] {
      asked.push_back("kxkbrc");
      return kxkbrc;
    };
    return sources;
  }
};

// These lines serve twice, as keys of outputs and as entries expected in asked, so they must match
// the program and its arguments joined by single blanks.
const std::string setxkbmap = "setxkbmap -query";
const std::string mru = "gsettings get org.gnome.desktop.input-sources mru-sources";
const std::string configured = "gsettings get org.gnome.desktop.input-sources sources";
const std::string localectl = "localectl status";

TEST(KeyboardLayoutDetection, AsksTheSourcesInOrderAndStopsAtTheFirstAnswer) {
  {
    ScriptedSources scripted;
    scripted.outputs[setxkbmap] = "layout: de\nvariant: nodeadkeys\n";
    EXPECT_EQ(keyboard_layout_blocking(scripted.sources()), "de(nodeadkeys)");
    EXPECT_EQ(scripted.asked, std::vector<std::string>{setxkbmap});
  }
  {
    ScriptedSources scripted;
    // A tool that runs but names no layout is no answer: the search goes on to the recently used
    // GNOME sources, finds them empty, and takes the configured ones.
    scripted.outputs[setxkbmap] = "rules: evdev\n";
    scripted.outputs[mru] = "@a(ss) []\n";
    scripted.outputs[configured] = "[('xkb', 'de+nodeadkeys')]\n";
    EXPECT_EQ(keyboard_layout_blocking(scripted.sources()), "de(nodeadkeys)");
    EXPECT_EQ(scripted.asked, (std::vector<std::string>{setxkbmap, mru, configured}));
  }
  {
    ScriptedSources scripted;
    scripted.kxkbrc = "[Layout]\nLayoutList=us,de\n";
    EXPECT_EQ(keyboard_layout_blocking(scripted.sources()), "us");
    EXPECT_EQ(scripted.asked, (std::vector<std::string>{setxkbmap, mru, configured, "kxkbrc"}));
  }
  {
    ScriptedSources scripted;
    // A list switched off by Use=false must not stop the search, so localectl comes last and
    // decides.
    scripted.kxkbrc = "[Layout]\nUse=false\nLayoutList=us\n";
    scripted.outputs[localectl] = "X11 Layout: de\nX11 Variant: nodeadkeys\n";
    EXPECT_EQ(keyboard_layout_blocking(scripted.sources()), "de(nodeadkeys)");
    EXPECT_EQ(scripted.asked, (std::vector<std::string>{setxkbmap, mru, configured, "kxkbrc", localectl}));
  }
  {
    ScriptedSources scripted;
    EXPECT_EQ(keyboard_layout_blocking(scripted.sources()), std::nullopt);
  }
}

TEST(KeyboardLayoutTools, RunsProgramsWithoutAShellAndKeepsOnlySuccess) {
  // Arguments reach the program as they are: nothing reads them as shell words.
  EXPECT_EQ(run_tool("printf", {"%s|", "a b", "$HOME;"}), "a b|$HOME;|");
  // Bytes that are not UTF-8 become the replacement character.
  EXPECT_EQ(run_tool("printf", {"de\\377x"}), "de\xEF\xBF\xBDx");
  // A program that exits with a failure and one that does not exist look the same to the caller.
  EXPECT_EQ(run_tool("false", {}), std::nullopt);
  EXPECT_EQ(run_tool("velto-no-such-program", {"-query"}), std::nullopt);
}

}  // namespace
}  // namespace velto::desktop
