/*
 * Shows, sets and unsets the program's preferences from one table of keys, where a key's kind
 * decides how its value is checked, stored and printed. The client part checks the arguments,
 * makes folders absolute and builds a request; the operation checks the value again, stores it,
 * saves the preferences and answers with the state it reads back. The operation may run in another
 * process than the client, so the two share nothing but the request and the result. Folders go
 * through the parcel manager, and the servant's port depends on whether a servant already listens.
 */
#include "host/commands/dovraneConfigCommand.h"

#include <CLI/CLI.hpp>
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <cctype>
#include <ostream>

#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "host/commands/dovraneAnnounceSetting.h"
#include "host/commands/dovraneContext.h"
#include "host/output/dovraneMessages.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "siblings/directory/amDirectoryBootstrap.h"
#include "siblings/servant/amIServant.h"

namespace {

// The kind picks the branch in KindName, CheckValue, Describe and Store, so a new one needs a case
// in all four. CheckValue would otherwise refuse the value without a message.
enum class Kind { kFolder, kBoolean, kAddress, kPort, kEndpoints, kHostPorts };

struct Setting {
  const char* key;
  Kind kind;
};

// The order here is the order of the listing and of the keys in messages. The count must match the
// rows: a larger one would leave entries with a null key, which FindSetting would compare with a
// string. A new folder key also needs a branch in GetFolder and in SetFolder.
constexpr std::array<Setting, 12> kSettings = {{
    {"dovrane.parcel.archive.directory", Kind::kFolder},
    {"dovrane.parcel.download.directory", Kind::kFolder},
    {"dovrane.parcel.extract.directory", Kind::kFolder},
    {"dovrane.parcel.default.directory", Kind::kFolder},
    {"dovrane.parcel.keep.expired", Kind::kBoolean},
    {"dovrane.servant.address", Kind::kAddress},
    {"dovrane.servant.port", Kind::kPort},
    {"dovrane.servant.announce", Kind::kEndpoints},
    {"dovrane.servant.portmapping", Kind::kBoolean},
    {"dovrane.directory.port", Kind::kPort},
    {"dovrane.directory.bootstrap", Kind::kHostPorts},
    {"dovrane.window.port", Kind::kPort},
}};

// Matches the whole key, case included. The pointer leads into the constant table, so callers may
// keep it; null means an unknown key.
const Setting* FindSetting(const std::string& key) {
  for (const Setting& setting : kSettings) {
    if (key == setting.key) return &setting;
  }
  return nullptr;
}

// These words are the "type" of a setting in the result, so changing one changes what --json
// prints.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFolder: return "folder";
    case Kind::kBoolean: return "boolean";
    case Kind::kAddress: return "address";
    case Kind::kPort: return "port";
    case Kind::kEndpoints: return "endpoints";
    case Kind::kHostPorts: return "host:port list";
  }
  return "";
}

std::string KnownKeys() {
  std::string keys;
  for (const Setting& setting : kSettings) keys += (keys.empty() ? "" : ", ") + std::string(setting.key);
  return keys;
}

// A boolean as users write it; false when it is none.
bool ParseBoolean(std::string text, bool& value) {
  // The text is a copy, so lowering it leaves the caller's string alone: "YES" is compared as
  // "yes". The unsigned char matters because std::tolower is undefined for negative values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (text == "true" || text == "yes" || text == "on" || text == "1") {
    value = true;
    return true;
  }
  if (text == "false" || text == "no" || text == "off" || text == "0") {
    value = false;
    return true;
  }
  return false;
}

// The servant's port may be 0: "choose one" (see the command's help).
bool ChoosesPort(const Setting& setting) {
  // The view makes this a comparison of characters; two plain const char pointers would be
  // compared by address.
  return std::string_view(setting.key) == "dovrane.servant.port";
}

bool ParsePort(const std::string& text, int& port, bool zeroChooses) {
  // Signs and blanks fail the digit test, and five digits are at most 99999, so std::stoi cannot
  // overflow. "70000" passes here and fails the range below, by which time `port` has been
  // written: use it only after a true answer.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  port = std::stoi(text);
  return port >= (zeroChooses ? 0 : 1) && port <= 65535;
}

bool IsAddress(const std::string& text) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// Checks a value against its key's kind; the message says what is wanted.
bool CheckValue(const Setting& setting, const std::string& value, std::string& message) {
  // Both only receive what the parsers write; this function judges the text and Store parses it
  // again.
  bool flag = false;
  int port = 0;
  switch (setting.kind) {
    case Kind::kFolder:
      // Only the absolute form is checked here, which also refuses the empty path; whether the
      // folder exists is left to Store.
      if (!value.empty() && value.front() == '/') return true;
      message = std::string(setting.key) + " takes a folder, not '" + DovraneShown(value) + "'";
      return false;
    case Kind::kBoolean:
      if (ParseBoolean(value, flag)) return true;
      message = std::string(setting.key) + " takes true or false, not '" + DovraneShown(value) + "'";
      return false;
    case Kind::kAddress:
      if (IsAddress(value)) return true;
      message = std::string(setting.key) + " takes an IPv4 or IPv6 address, not '" +
                DovraneShown(value) + "'";
      return false;
    case Kind::kPort:
      if (ParsePort(value, port, ChoosesPort(setting))) return true;
      message = std::string(setting.key) + " takes a port from " +
                (ChoosesPort(setting) ? "0 (choose one) " : "1 ") + "to 65535, not '" +
                DovraneShown(value) + "'";
      return false;
    case Kind::kEndpoints:
      if (DovraneIsEndpointList(value)) return true;
      message = std::string(setting.key) +
                " takes addresses with or without a port (203.0.113.5:40000, "
                "[2001:db8::5]:40000), separated by commas, not '" +
                DovraneShown(value) + "'";
      return false;
    case Kind::kHostPorts: {
      std::vector<std::string> entries;
      // The parsed entries are dropped: Store keeps the text as the user wrote it.
      if (amParseDirectoryBootstrap(value, entries)) return true;
      message = std::string(setting.key) + " takes up to " +
                std::to_string(kMaxBootstrapEntries) +
                " HOST:PORT entries separated by commas or spaces (empty: none), not '" +
                DovraneShown(value) + "'";
      return false;
    }
  }
  return false;
}

// The port this process's servant listens on; 0 when it does not listen.
PRUint16 ListeningPort() {
  nsCOMPtr<amIServant> servant = do_GetService(AM_SERVANT_CONTRACTID);
  PRUint16 port = 0;
  if (!servant || NS_FAILED(servant->GetPort(&port))) return 0;
  return port;
}

// The folder in effect for a folder key, through the parcel manager (its
// default when the preference is unset).
nsresult GetFolder(amIParcelManager* manager, const std::string& key, std::string& path) {
  nsCOMPtr<nsILocalFile> folder;
  // Stays a failure when the key matches no branch below, so a folder key missing from this chain
  // is reported without a value.
  nsresult rv = NS_ERROR_FAILURE;
  if (key == "dovrane.parcel.archive.directory") {
    rv = manager->GetArchiveDirectory(getter_AddRefs(folder));
  } else if (key == "dovrane.parcel.download.directory") {
    rv = manager->GetDownloadDirectory(getter_AddRefs(folder));
  } else if (key == "dovrane.parcel.extract.directory") {
    rv = manager->GetExtractDirectory(getter_AddRefs(folder));
  } else if (key == "dovrane.parcel.default.directory") {
    rv = manager->GetDefaultDirectory(getter_AddRefs(folder));
  }
  if (NS_FAILED(rv)) return rv;
  if (!folder) return NS_ERROR_FAILURE;
  nsCString native;
  rv = folder->GetNativePath(native);
  path = native;
  return rv;
}

nsresult SetFolder(amIParcelManager* manager, const std::string& key, nsIFile* folder) {
  if (key == "dovrane.parcel.archive.directory") return manager->SetArchiveDirectory(folder);
  if (key == "dovrane.parcel.download.directory") return manager->SetDownloadDirectory(folder);
  if (key == "dovrane.parcel.extract.directory") return manager->SetExtractDirectory(folder);
  if (key == "dovrane.parcel.default.directory") return manager->SetDefaultDirectory(folder);
  return NS_ERROR_INVALID_ARG;
}

class ConfigOperation final : public DovraneOperation {
 public:
  // Answers before it returns, with exactly one Finish on every path. A path without one would
  // leave RunHere in its main loop until a signal comes.
  void Start(DovraneContext&, const DovraneJson& args,
             std::shared_ptr<DovraneOperationSink> sink) override {
    const std::string key = DovraneArgString(args, "key");
    const bool unset = DovraneArgBool(args, "unset");
    // Tells an empty value from none: an empty announce list is a valid value to store, while an
    // absent or null one means the key is only read.
    const bool setting = args.contains("value") && !args["value"].is_null();
    const std::string value = DovraneArgString(args, "value");
    nsresult rv = NS_OK;
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
    nsCOMPtr<nsIPrefBranch> branch;
    if (prefs) prefs->GetBranch(nullptr, getter_AddRefs(branch));
    nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CONTRACTID, &rv);
    // The manager is required even for keys it does not handle, since Describe and Store are
    // handed it in any case. `rv` holds the manager's lookup by now, so it can be a success when
    // only the branch is missing; NS_ERROR_FAILURE is named then.
    if (!branch || !manager) {
      sink->Finish(DovraneError(std::string("the preferences cannot be reached: ") +
                                NS_ErrorName(NS_FAILED(rv) ? rv : NS_ERROR_FAILURE)));
      return;
    }
    // Without a key the request can only be for the whole list.
    if (key.empty()) {
      if (setting || unset) {
        sink->Finish(DovraneError(unset ? "--unset needs a key" : "a value needs a key",
                                  kDovraneExitUsage));
        return;
      }
      DovraneJson settings = DovraneJson::array();
      for (const Setting& each : kSettings) settings.push_back(Describe(each, branch, manager));
      sink->Finish(DovraneResult({{"settings", std::move(settings)}}));
      return;
    }
    const Setting* found = FindSetting(key);
    if (!found) {
      sink->Finish(DovraneError("unknown key '" + DovraneShown(key) + "' (the keys: " +
                                    KnownKeys() + ")",
                                kDovraneExitUsage));
      return;
    }
    if (unset) {
      if (setting) {
        sink->Finish(DovraneError("--unset takes a key and no value", kDovraneExitUsage));
        return;
      }
      // For example, with a servant listening on 40000, unsetting dovrane.servant.port stores
      // 40000; for the other keys, or with no servant listening, the user value is cleared.
      const PRUint16 bound = ChoosesPort(*found) ? ListeningPort() : 0;
      // Unset, the port is chosen when next needed; a servant that listens
      // has chosen already, and the slips it makes must name that port.
      rv = bound > 0 ? branch->SetIntPref(found->key, bound) : branch->ClearUserPref(found->key);
      if (NS_SUCCEEDED(rv)) rv = prefs->SavePrefFile(nullptr);
      if (NS_FAILED(rv)) {
        sink->Finish(DovraneError(std::string(found->key) + " cannot be unset: " +
                                  NS_ErrorName(rv)));
        return;
      }
    } else if (setting) {
      std::string message;
      if (!CheckValue(*found, value, message)) {
        sink->Finish(DovraneError(message, kDovraneExitUsage));
        return;
      }
      if (!Store(*found, value, branch, manager, prefs, message)) {
        sink->Finish(DovraneError(message));
        return;
      }
    }
    // Read back after the change, so the answer shows what was stored and not what was asked for:
    // a port set to 0 may come back as 40000.
    sink->Finish(DovraneResult(Describe(*found, branch, manager)));
  }

 private:
  static DovraneJson Describe(const Setting& setting, nsIPrefBranch* branch,
                              amIParcelManager* manager) {
    bool set = false;
    branch->PrefHasUserValue(setting.key, &set);
    DovraneJson value = nullptr;
    switch (setting.kind) {
      case Kind::kFolder: {
        std::string path;
        // Asked for even when `set` is false, because the manager then gives the default folder.
        // The other kinds stay null until the user sets them, so only a folder can show a value
        // that is marked as a default.
        if (NS_SUCCEEDED(GetFolder(manager, setting.key, path))) value = path;
        break;
      }
      case Kind::kBoolean: {
        bool flag = false;
        if (set && NS_SUCCEEDED(branch->GetBoolPref(setting.key, &flag))) value = flag;
        break;
      }
      case Kind::kAddress:
      case Kind::kEndpoints:
      case Kind::kHostPorts: {
        nsCString text;
        if (set && NS_SUCCEEDED(branch->GetCharPref(setting.key, text))) value = std::string(text);
        break;
      }
      case Kind::kPort: {
        std::int32_t port = 0;
        if (set && NS_SUCCEEDED(branch->GetIntPref(setting.key, &port))) value = port;
        break;
      }
    }
    return {{"key", setting.key}, {"type", KindName(setting.kind)}, {"value", value}, {"set", set}};
  }

  static bool Store(const Setting& setting, const std::string& value, nsIPrefBranch* branch,
                    amIParcelManager* manager, nsIPrefService* prefs, std::string& message) {
    nsresult rv = NS_OK;
    switch (setting.kind) {
      case Kind::kFolder: {
        nsCOMPtr<nsILocalFile> folder;
        rv = NS_NewNativeLocalFile(nsCString(value), getter_AddRefs(folder));
        bool directory = false;
        // `directory` stays false when the path cannot be looked at, so a missing folder gets the
        // same message as a plain file.
        if (NS_SUCCEEDED(rv) && folder) folder->IsDirectory(&directory);
        if (!directory) {
          message = "'" + DovraneShown(value) + "' is not a folder";
          return false;
        }
        rv = SetFolder(manager, setting.key, folder);
        break;
      }
      case Kind::kBoolean: {
        bool flag = false;
        // Start has passed the value through CheckValue, so this cannot fail; the same holds for
        // the port below.
        ParseBoolean(value, flag);
        // The parcel manager keeps its own preference (and acts on it).
        rv = std::string_view(setting.key) == "dovrane.parcel.keep.expired"
                 ? manager->SetKeepExpired(flag)
                 : branch->SetBoolPref(setting.key, flag);
        break;
      }
      case Kind::kAddress:
      case Kind::kEndpoints:
      case Kind::kHostPorts:
        rv = branch->SetCharPref(setting.key, nsCString(value));
        break;
      case Kind::kPort: {
        int port = 0;
        // Zero gets here only for dovrane.servant.port, as CheckValue refuses it for the other
        // ports. If no servant listens, ListeningPort answers 0 as well and 0 is what is stored.
        ParsePort(value, port, ChoosesPort(setting));
        // A servant that listens already has made its choice, and the
        // slips it makes must name that port.
        if (port == 0) port = ListeningPort();
        rv = branch->SetIntPref(setting.key, port);
        break;
      }
    }
    // Reached by all kinds, so a setter that fails and a save that fails end in the same message;
    // nothing is saved after a failed setter.
    if (NS_SUCCEEDED(rv)) rv = prefs->SavePrefFile(nullptr);
    if (NS_FAILED(rv)) {
      message = std::string(setting.key) + " cannot be set: " + NS_ErrorName(rv);
      return false;
    }
    return true;
  }
};

std::shared_ptr<DovraneOperation> MakeConfig() { return std::make_shared<ConfigOperation>(); }

// A setting's value as text; `marked` adds what tells a default from a
// value set.
std::string TextValue(const DovraneJson& setting, bool marked) {
  const DovraneJson& value = setting["value"];
  if (value.is_null()) return marked ? "(not set)" : "";
  // A string is taken as it is, since dumping it would add JSON quotes; numbers and booleans are
  // dumped, as 40000 or true.
  std::string text = value.is_string() ? value.get<std::string>() : DovraneDump(value);
  if (marked && !setting.value("set", false)) text += " (default)";
  return text;
}

}  // namespace

// The name must equal the "op" that MakeRequest writes, because the operation is looked up by it.
const DovraneOperationType kDovraneConfigOperation = {"config", DovraneStartup::kPlatform,
                                                      &MakeConfig};

// The options are bound to this object's members, which parsing fills in, so the command must
// outlive the parse.
CLI::App* DovraneConfigCommand::Add(CLI::App& app) {
  CLI::App* config = app.add_subcommand(
      "config", "Show the settings, or one of them, or set one (the keys: " + KnownKeys() + ")");
  // A third positional argument is an error instead of being ignored.
  config->allow_extras(false);
  // Options that this subcommand does not know are offered to the parent, so the program's own
  // options may also follow "config".
  config->fallthrough();
  config->footer(
      "dovrane.servant.port 0 (or unset) means \"choose one\": the first command that needs the "
      "port (the first send or serve) takes a free one and stores it, so that slips made before "
      "serve runs name the port it will listen on; set 0 again to have another chosen. Set while "
      "dovrane serve runs, 0 keeps the port it listens on.");
  config->add_option("KEY", mKey, "The setting");
  // Kept so that MakeRequest can ask whether VALUE was given at all; an empty mValue alone does
  // not tell.
  mValueOption = config->add_option("VALUE", mValue,
                     "Its new value: a folder, true or false, an address or a port");
  config->add_flag("--unset", mUnset,
                   "Drop KEY's value: its default holds again (a folder's default folder; for "
                   "dovrane.servant.port, a port chosen as with 0)");
  config->add_flag("--json", mJson, "Print one JSON document on standard output instead of text");
  return config;
}

bool DovraneConfigCommand::MakeRequest(std::istream&, DovraneJson& request, DovraneJson& failure) {
  DovraneJson args = DovraneJson::object();
  // PrintText reads this later, so both calls must be made on the same object, this one first.
  mHasValue = mValueOption && mValueOption->count() > 0;
  if (mUnset) {
    if (mKey.empty() || mHasValue) {
      failure = DovraneError("--unset takes a key and no value (dovrane config --unset KEY)",
                             kDovraneExitUsage);
      return false;
    }
    args["unset"] = true;
  }
  // With no key the arguments stay empty, which the operation takes as a request for the whole
  // list.
  if (!mKey.empty()) {
    const Setting* setting = FindSetting(mKey);
    if (!setting) {
      failure = DovraneError("unknown key '" + DovraneShown(mKey) + "' (the keys: " + KnownKeys() +
                                 ")",
                             kDovraneExitUsage);
      return false;
    }
    args["key"] = mKey;
    if (mHasValue) {
      std::string value = mValue;
      // Folders are the client's: relative to where the user stands.
      if (setting->kind == Kind::kFolder) value = DovraneAbsolutePath(mValue);
      std::string message;
      // The operation makes the same check, but failing here ends the command before the profile
      // is claimed or a session is opened.
      if (!CheckValue(*setting, value, message)) {
        failure = DovraneError(message, kDovraneExitUsage);
        return false;
      }
      args["value"] = value;
    }
  }
  request = {{"op", "config"}, {"args", std::move(args)}};
  return true;
}

void DovraneConfigCommand::PrintText(const DovraneJson& result, std::ostream& out) {
  // Only the answer to a request without a key has "settings"; the others are one setting's own
  // description.
  if (result.contains("settings")) {
    for (const DovraneJson& setting : result["settings"]) {
      out << setting.value("key", "") << " = " << TextValue(setting, true) << "\n";
    }
    return;
  }
  // A change is confirmed as "dovrane.servant.port = 40000", while reading the key prints just
  // "40000", or nothing when it has no value. A default folder is then printed without its mark.
  if (mHasValue || mUnset) {
    out << result.value("key", "") << " = " << TextValue(result, true) << "\n";
  } else if (!result["value"].is_null()) {
    out << TextValue(result, false) << "\n";
  }
}
