/*
 * Turns a pickup slip into a description of the parcel it points to, and prints it. On the command
 * side, MakeRequest reads the slip's text, decodes it as a check and sends the text itself, not
 * its path, in a "slip.show" request. The operation loads that text into a pointer, which
 * DovraneDescribePointer walks into JSON. PrintText and JsonOutput then shape that JSON for the
 * user, and times stay raw microseconds until that point. Strings taken from the slip go through
 * TerminalSafe on the text path only.
 */
#include "host/commands/dovraneSlipCommand.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>
#include <string_view>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "host/commands/dovraneContext.h"
#include "host/output/dovraneLocalTime.h"
#include "host/output/dovraneMessages.h"
#include "host/parcels/dovraneSlipReader.h"
#include "host/output/dovraneStdio.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/nsIURI.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsStringTypes.h"
#include "siblings/locator/amIServantLocator.h"

namespace {

// Reads at most kDovraneSlipMaxText + 1 bytes, enough to tell a slip that
// is too long without holding all of it.
bool ReadBounded(std::FILE* file, std::string& text) {
  text.clear();
  char chunk[16384];
  // A text of exactly the limit goes round once more, which is how one that just fits is told from
  // a longer one. The limit is tested between chunks, so up to a whole chunk may be held beyond
  // it.
  while (text.size() <= kDovraneSlipMaxText) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    text.append(chunk, got);
    // A short count means either the end of the file or an error, and only ferror tells them
    // apart.
    if (got < sizeof chunk) return !std::ferror(file);
  }
  return true;
}

bool ReadBounded(std::istream& input, std::string& text) {
  text.clear();
  char chunk[16384];
  while (text.size() <= kDovraneSlipMaxText && input) {
    input.read(chunk, sizeof chunk);
    // The last read usually stops short and sets failbit, yet its bytes count: gcount gives the
    // part of the chunk that was filled.
    text.append(chunk, static_cast<std::size_t>(input.gcount()));
  }
  // Reaching the end sets eofbit and failbit, the normal way out of the loop, so only badbit is a
  // failure. Empty input gives true with an empty text.
  return !input.bad();
}

// A text from someone else, made safe for a terminal: malformed UTF-8
// becomes U+FFFD and control characters (C0, DEL, C1) are shown as \xNN,
// so a file name cannot move the cursor or retitle the window.
std::string TerminalSafe(std::string_view utf8) {
  const nsString wide = NS_ConvertUTF8toUTF16(utf8);
  nsString kept;
  std::string shown;
  // Harmless units are collected and converted as one run. Converting them singly would break a
  // character outside the BMP, which is two UTF-16 units; neither half is in the control range, so
  // a pair is not split by an escape.
  const auto flush = [&] {
    shown += NS_ConvertUTF16toUTF8(kept);
    kept.clear();
  };
  for (char16_t unit : wide) {
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) {
      flush();
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, unit < 0x80 ? "\\x%02X" : "\\u%04X",
                    static_cast<unsigned>(unit));
      shown += escaped;
    } else {
      kept += unit;
    }
  }
  // Writes the run after the last control character; without it a text with no controls would come
  // out empty.
  flush();
  return shown;
}

// A time for the text form: "-" when unset (0), the microseconds when the
// calendar cannot hold it.
std::string TextTime(PRTime time) {
  if (time == 0) return "-";
  const std::string shown = DovraneLocalTime(time, false);
  return shown.empty() ? std::to_string(time) + " us since 1970" : shown;
}

// Null covers both an unset time and one that has no local form. The raw microseconds that
// JsonOutput puts beside it still tell the two apart: 0 or another number.
DovraneJson JsonLocalTime(PRTime time) {
  const std::string shown = time == 0 ? "" : DovraneLocalTime(time, true);
  if (shown.empty()) return nullptr;
  return shown;
}

// A missing or non-integer field reads as 0, the same as an unset time, so printing goes on and
// shows "-".
PRTime TimeOf(const DovraneJson& entry, const char* name) {
  return entry.contains(name) && entry[name].is_number_integer() ? entry[name].get<PRTime>() : 0;
}

// Checks the type before get, which would throw on a number or null; anything but a string reads
// as empty.
std::string StringOf(const DovraneJson& object, const char* name) {
  return object.contains(name) && object[name].is_string() ? object[name].get<std::string>()
                                                           : std::string();
}

// What the location's servant id says (its key and where it is reached), or
// null when the host is no servant id.
DovraneJson ServantOf(nsIURI* location) {
  nsCString host;
  nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CONTRACTID);
  nsCOMPtr<amIServantInfo> info;
  // An ordinary host ends here, as do a missing locator and a location without a host. None of
  // these is an error to the caller, which just leaves "servant" out.
  if (!locator || NS_FAILED(location->GetHost(host)) ||
      NS_FAILED(locator->ResolveServantId(host, getter_AddRefs(info))) || !info) {
    return nullptr;
  }
  nsCString fingerprint;
  PRUint32 version = 0;
  PRUint32 count = 0;
  if (NS_FAILED(info->GetKeyFingerprint(fingerprint)) || NS_FAILED(info->GetIdVersion(&version)) ||
      NS_FAILED(info->GetEndpointCount(&count))) {
    return nullptr;
  }
  DovraneJson endpoints = DovraneJson::array();
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString address;
    PRUint16 port = 0;
    // One unreadable endpoint drops the whole servant description, so a partial endpoint list is
    // not passed off as complete.
    if (NS_FAILED(info->GetEndpointAt(i, address, &port))) return nullptr;
    endpoints.push_back({{"address", std::string(address)}, {"port", port}});
  }
  return {{"idVersion", version},
          {"keyFingerprint", std::string(fingerprint)},
          {"endpoints", std::move(endpoints)}};
}

// The operation behind "slip.show". Start works synchronously and hands the sink one outcome on
// each path: the reading error, the describing error or the description.
class SlipShowOperation final : public DovraneOperation {
 public:
  void Start(DovraneContext&, const DovraneJson& args,
             std::shared_ptr<DovraneOperationSink> sink) override {
    const std::string text = DovraneArgString(args, "slip");
    const std::string source = DovraneArgString(args, "source", "the slip");
    nsCOMPtr<amIMetaInfoPointer> pointer;
    // MakeRequest decoded this text already, but the request carries only text, so it is read
    // again here to get the pointer object. "source" serves only to name the slip in messages.
    DovraneSlipResult read = DovraneReadSlip(text, getter_AddRefs(pointer));
    if (!read.ok()) {
      sink->Finish(DovraneError(source + ": " + read.message));
      return;
    }
    DovraneJson description;
    nsresult rv = DovraneDescribePointer(pointer, description);
    if (NS_FAILED(rv)) {
      sink->Finish(DovraneError(source + ": the pointer cannot be shown: " + NS_ErrorName(rv)));
      return;
    }
    sink->Finish(DovraneResult(std::move(description)));
  }
};

std::shared_ptr<DovraneOperation> MakeSlipShow() { return std::make_shared<SlipShowOperation>(); }

}  // namespace

const DovraneOperationType kDovraneSlipShowOperation = {"slip.show", DovraneStartup::kPlatform,
                                                        &MakeSlipShow};

// Reads type, location and entries through the pointer's getters and stops at the first failure.
// `description` is assigned only once all entries have been read, so on failure it keeps what the
// caller had in it.
nsresult DovraneDescribePointer(amIMetaInfoPointer* pointer, DovraneJson& description) {
  if (!pointer) return NS_ERROR_NULL_POINTER;
  nsCString type;
  nsresult rv = pointer->GetType(type);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURI> location;
  rv = pointer->GetLocation(getter_AddRefs(location));
  if (NS_FAILED(rv)) return rv;
  // A getter may succeed and still give null. That becomes a failure here, because GetSpec and
  // ServantOf both use the location without a test of their own.
  if (!location) return NS_ERROR_FAILURE;
  nsCString spec;
  rv = location->GetSpec(spec);
  if (NS_FAILED(rv)) return rv;

  DovraneJson entries = DovraneJson::array();
  nsCOMPtr<nsISimpleEnumerator> cursor;
  rv = pointer->GetEntries(getter_AddRefs(cursor));
  if (NS_FAILED(rv)) return rv;
  if (!cursor) return NS_ERROR_FAILURE;
  bool more = false;
  // rv is set inside the condition, so the loop ends either at the last entry or on a failing
  // HasMoreElements; the test after the loop separates the two.
  while (NS_SUCCEEDED(rv = cursor->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    rv = cursor->GetNext(getter_AddRefs(element));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(element, &rv);
    // An element that is not a pointer entry fails the whole description rather than being
    // skipped. A null with a success code is mapped to NS_ERROR_FAILURE so that the caller cannot
    // take it for NS_OK.
    if (!entry) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    nsCString fileName;
    PRUint32 fileSize = 0;
    PRUint32 fileCount = 0;
    PRTime modified = 0;
    PRTime expires = 0;
    if (NS_FAILED(rv = entry->GetFilename(fileName)) ||
        NS_FAILED(rv = entry->GetFilesize(&fileSize)) ||
        NS_FAILED(rv = entry->GetFilecount(&fileCount)) ||
        NS_FAILED(rv = entry->GetModified(&modified)) ||
        NS_FAILED(rv = entry->GetExpires(&expires))) {
      return rv;
    }
    entries.push_back({{"filename", std::string(fileName)},
                       {"size", fileSize},
                       {"fileCount", fileCount},
                       {"modifiedTime", modified},
                       {"expiresTime", expires}});
  }
  if (NS_FAILED(rv)) return rv;
  description = {{"type", std::string(type)},
                 {"location", std::string(spec)},
                 {"entries", std::move(entries)}};
  DovraneJson servant = ServantOf(location);
  // The key is absent, not null, when the location names no servant; PrintText tests for it before
  // printing.
  if (!servant.is_null()) description["servant"] = std::move(servant);
  return NS_OK;
}

// On success `text` holds the slip, perhaps empty or over the limit, since its length is not
// judged here. On failure `message` is set and `text` may hold a part of the input.
bool DovraneReadSlipText(const std::string& path, std::istream& input, std::string& text,
                         std::string& message) {
  if (path == "-") {
    errno = 0;
    if (!ReadBounded(input, text)) {
      int error = errno;
      // A DovraneFdInput buffer keeps its own error, which is preferred over errno, as errno may
      // have changed since the read. Other stream buffers leave only errno.
      if (const auto* fdInput = dynamic_cast<const DovraneFdInput*>(input.rdbuf())) {
        error = fdInput->Error();
      }
      message = std::string("cannot read the slip from standard input: ") +
                std::strerror(error ? error : EIO);
      return false;
    }
    return true;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    const int error = errno;
    message = "cannot open " + DovraneShown(path) + ": " + std::strerror(error);
    return false;
  }
  errno = 0;
  const bool read = ReadBounded(file, text);
  // Saved before fclose, which may overwrite errno.
  const int error = errno;
  std::fclose(file);
  if (!read) {
    message = "cannot read " + DovraneShown(path) + ": " + std::strerror(error ? error : EIO);
    return false;
  }
  return true;
}

CLI::App* DovraneSlipShowCommand::Add(CLI::App& app) {
  // `dovrane slip show FILE`: the program's own options (--profile) may also
  // follow the subcommand; nothing else may.
  CLI::App* slip = app.add_subcommand("slip", "Pickup slips: read what one points to");
  slip->allow_extras(false);
  slip->fallthrough();
  slip->footer("");
  // `dovrane slip` alone is refused by the parser, since "slip" does nothing by itself.
  slip->require_subcommand(1);
  CLI::App* show = slip->add_subcommand(
      "show", "Print the parcel a pickup slip points to: its type, location and every entry");
  show->allow_extras(false);
  show->fallthrough();
  show->footer("");
  show->add_option("FILE", mPath, "The slip file, or - for standard input")->required();
  show->add_flag("--json", mJson, "Print one JSON document on standard output instead of text");
  return show;
}

// Fills either `request` (true) or `failure` (false). It needs mPath, so the command line must
// have been parsed through Add first.
bool DovraneSlipShowCommand::MakeRequest(std::istream& input, DovraneJson& request,
                                         DovraneJson& failure) {
  const bool fromInput = mPath == "-";
  // The operation sees no path, so the name to show in its errors is settled here and sent along
  // as "source".
  const std::string source = fromInput ? "standard input" : DovraneShown(mPath);
  std::string text;
  std::string message;
  if (!DovraneReadSlipText(mPath, input, text, message)) {
    failure = DovraneError(message);
    return false;
  }
  // Everything that needs no runtime is checked first: a bad slip is told
  // without touching the profile.
  DovraneSlipForm form;
  const DovraneSlipResult result = DovraneDecodeSlip(text, form);
  if (!result.ok()) {
    failure = DovraneError(source + ": " + result.message);
    return false;
  }
  request = {{"op", "slip.show"}, {"args", {{"slip", text}, {"source", source}}}};
  return true;
}

// Builds the whole text first and writes it in one go. Fields are read with defaults, so a missing
// one prints as empty, 0 or "-".
void DovraneSlipShowCommand::PrintText(const DovraneJson& result, std::ostream& out) {
  const DovraneJson entries = result.value("entries", DovraneJson::array());
  std::string described = "type: " + TerminalSafe(StringOf(result, "type")) +
                          "\nlocation: " + TerminalSafe(StringOf(result, "location")) + "\n";
  if (result.contains("servant") && result["servant"].is_object()) {
    const DovraneJson& servant = result["servant"];
    described += "servant key: " + TerminalSafe(StringOf(servant, "keyFingerprint")) + "\n";
    for (const DovraneJson& endpoint : servant.value("endpoints", DovraneJson::array())) {
      const std::string address = TerminalSafe(StringOf(endpoint, "address"));
      described += "servant endpoint: " +
                   (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
                   std::to_string(endpoint.value("port", 0)) + "\n";
    }
  }
  described += "entries: " + std::to_string(entries.size()) + "\n";
  std::size_t number = 0;
  for (const DovraneJson& entry : entries) {
    described += "entry " + std::to_string(++number) + ": " +
                 TerminalSafe(StringOf(entry, "filename")) +
                 "\n  size: " + std::to_string(entry.value("size", 0LL)) + " bytes" +
                 "\n  files: " + std::to_string(entry.value("fileCount", 0LL)) +
                 "\n  modified: " + TextTime(TimeOf(entry, "modifiedTime")) +
                 "\n  expires: " + TextTime(TimeOf(entry, "expiresTime")) + "\n";
  }
  out << described;
}

// Copies the result and replaces only "entries", so "type", "location" and an optional "servant"
// pass through unchanged. Each entry gains the local times next to the raw ones.
DovraneJson DovraneSlipShowCommand::JsonOutput(const DovraneJson& result) {
  DovraneJson shown = result;
  DovraneJson entries = DovraneJson::array();
  for (const DovraneJson& entry : result.value("entries", DovraneJson::array())) {
    entries.push_back({{"filename", entry.value("filename", "")},
                       {"size", entry.value("size", 0LL)},
                       {"fileCount", entry.value("fileCount", 0LL)},
                       {"modified", JsonLocalTime(TimeOf(entry, "modifiedTime"))},
                       {"expires", JsonLocalTime(TimeOf(entry, "expiresTime"))},
                       {"modifiedTime", TimeOf(entry, "modifiedTime")},
                       {"expiresTime", TimeOf(entry, "expiresTime")}});
  }
  shown["entries"] = std::move(entries);
  return shown;
}
