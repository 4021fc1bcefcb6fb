/*
 * Holds a table of plugin loads with their expected outcome, and the means to run one.
 * CaseSettings puts a case's provider file and plugin files on disk and points the library at them
 * through the environment, so it must be made before loadAsHost does the load. loadAsHost gives
 * back whether a node came and the last reason. The reasons in the table carry placeholders such
 * as {plugins}, because the directories are known only once the settings exist; expectedReason
 * fills them in for the comparison.
 */
#include "load_cases.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>

namespace qxatest {
namespace {

// Goes on searching behind the text just put in, so a replacement that contains the placeholder is
// not replaced again. The placeholder must not be empty: an empty one is found at every position
// and the text would grow without end.
void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The braces stay in the text until expectedReason replaces them; {default} can become two
// directories.
std::string notFound(const std::string &file) {
  return file +
         ": not found in {plugins}, {fixtures}, {default}, nor by the dynamic loader's search";
}

// Takes the name as the message shows it, quotes and escapes included: a tab is passed as a
// backslash and a t, not as the character.
std::string notLetters(const std::string &shownName) {
  return shownName + ": not ASCII letters and digits";
}

// The start of a file, as a plugin cut short in copying.
std::string firstBytesOf(const std::string &file, size_t count) {
  // Binary, so that the bytes arrive unchanged. The string is cut to what was really read: a file
  // shorter than count gives all its bytes, one that cannot be opened gives an empty string.
  std::ifstream in(file, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// The name of the cut fixture of `length` characters.
std::string cutName(size_t length) { return std::string(length, 'c'); }

// Two names are given where either of a pair would have done, one where that export alone is
// required. With 247 characters, "_sendCmd" makes 255 and still fits, while "_freeData" makes 256
// and "_freeDataW" 257, so that case fails on the frees.
std::string tooLong(const std::string &file, const std::string &name, const char *one,
                    const char *other = nullptr) {
  if (other == nullptr) {
    return file + ": the export name " + name + "_" + one +
           " is too long to look up (over 255 characters)";
  }
  return file + ": the export names " + name + "_" + one + " and " + name + "_" + other +
         " are too long to look up (over 255 characters)";
}

// Starts of the lines in a case's list of expected library calls. Three end in a space because a
// file or export name follows; the unload stands alone.
const std::string kLoad = "FWKLibLoad ";
const std::string kLink = "FWKLibLinkToExportFN ";
const std::string kUnlink = "FWKLibUnLinkFromExportFN ";
const std::string kUnload = "FWKLibUnLoad";

constexpr int32_t kPlugin = DBSUP_NODE_TYPE_PLUGIN;
constexpr int32_t kClip = DBSUP_NODE_TYPE_CLIP;

// "lib" and 252 characters fill 255, so the longer names in the table, from 255 to 10000
// characters, are all expected to be reported under this one file name, with no ".so" left.
const std::string n252(252, 'n');
const std::string long252 = QXADB_LONG_NAME;
// The lengths lie around the 255 limit. 246: only "_freeDataW" is over, at 256, and the load
// succeeds. 247: "_sendCmd" just fits. 250: no export name fits, and "lib" with ".so" would make
// 256, so the file name loses its last letter.
const std::string c246 = cutName(246);
const std::string c247 = cutName(247);
const std::string c250 = cutName(250);
// Seven bytes, fewer than the 16 that identify an ELF file. The literal is split after \x7f
// because the E that follows is a hex digit and would be read as part of the escape.
const std::string shortElf(
    "\x7f"
    "ELF\x01\x01\x01",
    7);

// Read only once the tests run, when every object above is made.
const std::vector<LoadCase> kLoadCases = {
    {"empty name", "", kPlugin, Ini::Installed, {}, false, R"("": an empty name)"},
    {"dotted name", "lib.full", kPlugin, Ini::Installed, {}, false, notLetters(R"("lib.full")")},
    {"slashed name",
     "../fixtures/full",
     kPlugin,
     Ini::Installed,
     {},
     false,
     notLetters(R"("../fixtures/full")")},
    {"dot dot", "..", kPlugin, Ini::Installed, {}, false, notLetters(R"("..")")},
    {"non-ASCII name",
     "f\xc3\xbcll",
     kPlugin,
     Ini::Installed,
     {},
     false,
     notLetters(R"("f\xc3\xbcll")")},
    {"tab in the name", "x\ty", kPlugin, Ini::Installed, {}, false, notLetters(R"("x\ty")")},
    {"no section in the provider file",
     "full",
     kPlugin,
     Ini::NoSection,
     {},
     false,
     "qxprv32.ini ({config}/qxprv32.ini): no section [full]"},
    {"section without the key app",
     "full",
     kPlugin,
     Ini::NoKey,
     {},
     false,
     R"(qxprv32.ini ({config}/qxprv32.ini): section [full] has no key "app")"},
    {"no provider file",
     "full",
     kPlugin,
     Ini::Missing,
     {},
     false,
     "qxprv32.ini ({config}/qxprv32.ini): cannot open: No such file or directory"},
    {"provider file is a directory",
     "full",
     kPlugin,
     Ini::Directory,
     {},
     false,
     "qxprv32.ini ({config}/qxprv32.ini): not a regular file"},
    {"registered by a drop-in file", "full", kPlugin, Ini::DropIn, {}, true, ""},
    {"an empty drop-in directory and no provider file",
     "full",
     kPlugin,
     Ini::EmptyDropIns,
     {},
     false,
     "qxprv32.ini ({config}/qxprv32.d/*.ini): no section [full]"},
    {"library not found", "nosuch", kPlugin, Ini::Installed, {}, false, notFound("libnosuch.so")},
    {"255 characters, no such plugin",
     std::string(255, 'n'),
     kPlugin,
     Ini::Installed,
     {},
     false,
     notFound("lib" + n252)},
    {"256 characters",
     std::string(256, 'n'),
     kPlugin,
     Ini::Installed,
     {},
     false,
     notFound("lib" + n252)},
    {"300 characters",
     std::string(300, 'n'),
     kPlugin,
     Ini::Installed,
     {},
     false,
     notFound("lib" + n252)},
    {"10000 characters",
     std::string(10000, 'n'),
     kPlugin,
     Ini::Installed,
     {},
     false,
     notFound("lib" + n252)},
    {"a symbol the plugin needs is nowhere",
     "unres",
     kPlugin,
     Ini::Installed,
     {},
     false,
     "libunres.so: {fixtures}/libunres.so: undefined symbol: fixture_symbol_nobody_defines"},
    {"file too short",
     "short",
     kPlugin,
     Ini::Installed,
     {{"libshort.so", shortElf}},
     false,
     "libshort.so: {plugins}/libshort.so: not an ELF shared object"},
    {"file cut short",
     "cut",
     kPlugin,
     Ini::Installed,
     {{"libcut.so", firstBytesOf(std::string(QXADB_FIXTURE_DIR) + "/libfull.so", 3000)}},
     false,
     "libcut.so: {plugins}/libcut.so: cut short: its program headers reach past the end of the "
     "file"},
    // A link that leads nowhere is something there all the same: the
    // search stops at it, and the fixtures' libfull.so is never reached.
    {"a link loop where the plugin should be",
     "full",
     kPlugin,
     Ini::Installed,
     {{"libfull.so", "-> libloop.so"}, {"libloop.so", "-> libfull.so"}},
     false,
     "libfull.so: {plugins}/libfull.so: too many symbolic links on the way (a loop?)"},
    {"a dangling link where the plugin should be",
     "full",
     kPlugin,
     Ini::Installed,
     {{"libfull.so", "-> gone/libfull.so"}},
     false,
     "libfull.so: {plugins}/libfull.so: a symbolic link on the way leads to nothing "
     "({plugins}/gone)"},
    {"not an ELF file",
     "text",
     kPlugin,
     Ini::Installed,
     {{"libtext.so", std::string(200, 't')}},
     false,
     "libtext.so: {plugins}/libtext.so: not an ELF shared object"},
    {"no send entry point",
     "nosend",
     kPlugin,
     Ini::Installed,
     {},
     false,
     "libnosend.so exports neither nosend_sendCmd nor nosend_sendCmdW"},
    {"no free entry point",
     "nofree",
     kPlugin,
     Ini::Installed,
     {},
     false,
     "libnofree.so exports neither nofree_freeData nor nofree_freeDataW"},
    {"wide entry points only", "wide", kPlugin, Ini::Installed, {}, true, ""},
    {"8-bit entry points only", "narrow", kPlugin, Ini::Installed, {}, true, ""},
    {"upper-case name", "Full", kPlugin, Ini::Installed, {}, true, ""},
    // An export name cut at 255 characters is another export's name or
    // a prefix of it: it is not looked up.
    {"246 characters, the wide free's name cut",
     c246,
     kPlugin,
     Ini::Installed,
     {},
     true,
     "",
     {kLoad + "lib" + c246 + ".so", kLink + c246 + "_sendCmd", kLink + c246 + "_sendCmdW",
      kLink + c246 + "_freeData"},
     {"sendCmd", "sendCmdW", "freeData"}},
    {"247 characters, the wide send's and both frees' names cut",
     c247,
     kPlugin,
     Ini::Installed,
     {},
     false,
     tooLong("lib" + c247 + ".so", c247, "freeData", "freeDataW"),
     {kLoad + "lib" + c247 + ".so", kLink + c247 + "_sendCmd", kUnlink + c247 + "_sendCmd",
      kUnload}},
    {"250 characters, file and export names cut",
     c250,
     kPlugin,
     Ini::Installed,
     {},
     false,
     tooLong("lib" + c250 + ".s", c250, "sendCmd", "sendCmdW"),
     {kLoad + "lib" + c250 + ".s", kUnload}},
    {"252 characters, file and export names cut",
     long252,
     kPlugin,
     Ini::Installed,
     {},
     false,
     tooLong("lib" + long252, long252, "sendCmd", "sendCmdW"),
     {kLoad + "lib" + long252, kUnload}},
    {"CLI plugin of 246 characters, its export names cut",
     c246,
     kClip,
     Ini::Missing,
     {},
     false,
     tooLong("lib" + c246 + ".so", c246, "sendRequest"),
     {kLoad + "lib" + c246 + ".so", kUnload}},
    {"CLI plugin without destroyCLIP",
     "clipnd",
     kClip,
     Ini::Missing,
     {},
     false,
     "{fixtures}/libclipnd.so: undefined symbol: clipnd_destroyCLIP"},
    {"plugin loaded as a CLI plugin",
     "full",
     kClip,
     Ini::Missing,
     {},
     false,
     "{fixtures}/libfull.so: undefined symbol: full_sendRequest"},
    {"CLI plugin, not installed", "clip", kClip, Ini::Missing, {}, true, ""},
    {"CLI plugin, slashed name", "a/b", kClip, Ini::Missing, {}, false, notLetters(R"("a/b")")},
};

}  // namespace

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.what; }

// Returns a copy, so a caller may change or move the cases without touching the table.
std::vector<LoadCase> loadCases() { return kLoadCases; }

// Keeps the cases that state their library calls. An empty list means that the case says nothing
// about them, not that none are expected.
std::vector<LoadCase> loadCasesWithCalls() {
  std::vector<LoadCase> out;
  // Moving out of c is fine here: the loop runs over its own temporary copy of the table.
  for (LoadCase &c : loadCases()) {
    if (!c.libCalls.empty()) {
      out.push_back(std::move(c));
    }
  }
  return out;
}

// The directory members are used to initialise the environment settings, so the class must declare
// config_ and plugins_ ahead of configDir_ and pluginPath_. The case's own plugin directory comes
// before the fixtures in the search path: a libfull.so put there is met before the fixture of that
// name.
CaseSettings::CaseSettings(const LoadCase &c)
    : case_(c),
      configDir_("QXA_CONFIG_DIR", config_.path().c_str()),
      pluginPath_("QXA_PLUGIN_PATH", (plugins_.path() + ":" + QXADB_FIXTURE_DIR).c_str()),
      bypass_(kBypass, nullptr) {
  switch (c.ini) {
    case Ini::Installed:
      // The name goes in as it is, even an empty or slashed one, so a refusal of such a name
      // cannot be put down to a missing section. The section before it makes the lookup go by
      // name, not take the first.
      config_.write("qxprv32.ini", "[other]\napp=x\n[" + c.name + "]\napp=x\n");
      break;
    case Ini::NoSection:
      config_.write("qxprv32.ini", "[other]\napp=x\n");
      break;
    case Ini::NoKey:
      // The section is there and has a key, just not the one looked for.
      config_.write("qxprv32.ini", "[" + c.name + "]\nversion=1\n");
      break;
    case Ini::Missing:
      // The configuration directory stays empty. The CLI cases use this too, and "clip" is
      // expected to load all the same.
      break;
    case Ini::Directory:
      mkdir((config_.path() + "/qxprv32.ini").c_str(), 0700);
      break;
    case Ini::DropIn:
      // The main file lacks the plugin, so only the drop-in file can register it.
      config_.write("qxprv32.ini", "[other]\napp=x\n");
      mkdir((config_.path() + "/qxprv32.d").c_str(), 0755);
      config_.write("qxprv32.d/" + c.name + ".ini", "[" + c.name + "]\napp=x\n");
      break;
    case Ini::EmptyDropIns:
      // Without a provider file, the expected reason names the drop-in pattern instead of the
      // file.
      mkdir((config_.path() + "/qxprv32.d").c_str(), 0755);
      break;
  }
  for (const auto &[file, content] : c.pluginFiles) {
    // Content that starts with an arrow stands for a symbolic link, and the text after those three
    // characters is its target. A relative target is resolved from the plugin directory and need
    // not exist, which allows the dangling link and the loop of two.
    if (content.starts_with("-> ")) {
      std::filesystem::create_symlink(content.substr(3), plugins_.path() + '/' + file);
    } else {
      plugins_.write(file, content);
    }
  }
}

// Works on a copy of the case's reason. The paths must be those of this object, since its
// directories are the ones the load searched.
std::string CaseSettings::expectedReason() const {
  std::string text = case_.reason;
  replaceAll(text, "{config}", config_.path());
  replaceAll(text, "{plugins}", plugins_.path());
  replaceAll(text, "{fixtures}", QXADB_FIXTURE_DIR);
  // What is searched with no setting: a system install's local plugin
  // directory, then the install's own.
  const std::string local = QXADB_TEST_LOCAL_PLUGIN_DIR;
  // The comma belongs to the local directory: with none configured, the install's directory stands
  // alone.
  replaceAll(text, "{default}", (local.empty() ? "" : local + ", ") + FWKGetInstallPluginDir());
  return text;
}

// Each kind takes its own way in. A plugin is asked for by name, which includes the registration
// check, and its node is not unloaded here; a CLI plugin is loaded directly and unloaded again
// before the return.
std::pair<bool, std::string> loadAsHost(const LoadCase &c) {
  if (c.kind == DBSUP_NODE_TYPE_PLUGIN) {
    void *node = QXDBPluginGetIDByName(c.name.c_str());
    return {node != nullptr, FWKGetLastReason()};
  }
  void *node = DBSupNodeLoad(c.kind, c.name.c_str());
  // Copied before the unload, so that nothing the unload does can change the reason reported for
  // the load.
  const std::string reason = FWKGetLastReason();
  DBSupNodeUnload(node);
  return {node != nullptr, reason};
}

}  // namespace qxatest
