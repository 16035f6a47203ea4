/*
 * Turns one pickup slip into a printed description, as text lines or as a JSON document. The run
 * goes in stages: read the bytes, decode them without the runtime, open the profile under its
 * lock, start the platform, load the decoded form into a pointer and describe it. Describing first
 * copies the pointer's facts into plain structs and only then formats them, with one escaping for
 * terminals and another for JSON. A failure at any stage ends with status 1, before anything
 * reaches the output.
 */
#include "host/dovraneSlipCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>
#include <string_view>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "host/dovraneMessages.h"
#include "host/dovraneProfile.h"
#include "host/dovraneProfileLock.h"
#include "host/dovraneSlipReader.h"
#include "host/dovraneStdio.h"
#include "platform/components/nsPlatform.h"
#include "platform/net/nsIURI.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsStringTypes.h"

namespace {

// Reads at most kDovraneSlipMaxText + 1 bytes, enough to tell a slip that
// is too long without holding all of it.
bool ReadBounded(std::FILE* file, std::string& text) {
  text.clear();
  char chunk[16384];
  // The size is tested before each read, so the text can end up to one chunk past the limit; that
  // still counts as a successful read.
  while (text.size() <= kDovraneSlipMaxText) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    text.append(chunk, got);
    // fread comes back short only at the end of the file or on an error, and ferror tells the two
    // apart. An empty file is thus a successful read of an empty text.
    if (got < sizeof chunk) return !std::ferror(file);
  }
  return true;
}

bool ReadBounded(std::istream& input, std::string& text) {
  text.clear();
  char chunk[16384];
  while (text.size() <= kDovraneSlipMaxText && input) {
    // A read that meets the end sets eofbit and failbit, which stops the loop, but gcount still
    // covers the last partial chunk. Since failbit is normal there, the result below depends on
    // badbit alone.
    input.read(chunk, sizeof chunk);
    text.append(chunk, static_cast<std::size_t>(input.gcount()));
  }
  return !input.bad();
}

// A text from someone else, made safe for a terminal: malformed UTF-8
// becomes U+FFFD and control characters (C0, DEL, C1) are shown as \xNN,
// so a file name cannot move the cursor or retitle the window.
std::string TerminalSafe(std::string_view utf8) {
  const nsString wide = NS_ConvertUTF8toUTF16(utf8);
  nsString kept;
  std::string shown;
  // Ordinary characters gather in `kept` and are converted a run at a time. Both halves of a
  // surrogate pair lie outside the escaped ranges, so a pair is never split between two
  // conversions.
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
  flush();
  return shown;
}

// A JSON string literal of a UTF-8 text (malformed sequences become U+FFFD).
std::string JsonString(std::string_view utf8) {
  const std::string valid = NS_ConvertUTF16toUTF8(NS_ConvertUTF8toUTF16(utf8));
  std::string json = "\"";
  for (char c : valid) {
    // Compared as unsigned below: where plain char is signed, the bytes of a multi-byte UTF-8
    // character are negative, would count as less than 0x20 and be escaped one by one.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': json += "\\\""; break;
      case '\\': json += "\\\\"; break;
      case '\b': json += "\\b"; break;
      case '\f': json += "\\f"; break;
      case '\n': json += "\\n"; break;
      case '\r': json += "\\r"; break;
      case '\t': json += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
          json += escaped;
        } else {
          json += c;
        }
    }
  }
  return json + "\"";
}

// A PRTime in local time; empty when the time cannot be shown (out of the
// calendar's range). `iso` gives 2026-03-01T14:05:09+01:00, otherwise
// 2026-03-01 14:05:09 +0100.
std::string LocalTime(PRTime time, bool iso) {
  // Whole seconds, rounded down also before 1970.
  PRTime seconds = time / 1000000;
  // Division truncates toward zero, so a negative time with a remainder needs one step down:
  // -1500000 gives -1 with remainder -500000, corrected to -2.
  if (time % 1000000 < 0) --seconds;
  const auto asTimeT = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&asTimeT, &local)) return {};
  char text[64];
  if (std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S%z" : "%Y-%m-%d %H:%M:%S %z",
                    &local) == 0) {
    return {};
  }
  std::string shown = text;
  // ISO 8601 writes the offset as +01:00.
  if (iso && shown.size() >= 5) shown.insert(shown.size() - 2, ":");
  return shown;
}

// One entry's values, copied out of the component so that formatting makes no more calls that can
// fail.
struct EntryFacts {
  std::string fileName;
  PRUint32 fileSize = 0;
  PRUint32 fileCount = 0;
  PRTime modified = 0;
  PRTime expires = 0;
};

nsresult ReadEntries(amIMetaInfoPointer* pointer, std::vector<EntryFacts>& entries) {
  nsCOMPtr<nsISimpleEnumerator> cursor;
  nsresult rv = pointer->GetEntries(getter_AddRefs(cursor));
  if (NS_FAILED(rv)) return rv;
  if (!cursor) return NS_ERROR_FAILURE;
  bool more = false;
  // A failing HasMoreElements also ends the loop, but its code stays in `rv` for the final return,
  // so a broken enumeration is not taken for a finished one.
  while (NS_SUCCEEDED(rv = cursor->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    rv = cursor->GetNext(getter_AddRefs(element));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(element, &rv);
    if (!entry) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    EntryFacts facts;
    if (NS_FAILED(rv = entry->GetFilename(facts.fileName)) ||
        NS_FAILED(rv = entry->GetFilesize(&facts.fileSize)) ||
        NS_FAILED(rv = entry->GetFilecount(&facts.fileCount)) ||
        NS_FAILED(rv = entry->GetModified(&facts.modified)) ||
        NS_FAILED(rv = entry->GetExpires(&facts.expires))) {
      return rv;
    }
    entries.push_back(std::move(facts));
  }
  return rv;
}

// A time for the text form: "-" when unset (0), the microseconds when the
// calendar cannot hold it.
std::string TextTime(PRTime time) {
  if (time == 0) return "-";
  const std::string shown = LocalTime(time, false);
  return shown.empty() ? std::to_string(time) + " us since 1970" : shown;
}

// An unset time and one the calendar cannot hold both become null; the raw microseconds printed
// beside it in the document still tell them apart.
std::string JsonTime(PRTime time) {
  const std::string shown = time == 0 ? "" : LocalTime(time, true);
  return shown.empty() ? "null" : JsonString(shown);
}

}  // namespace

nsresult DovraneDescribePointer(amIMetaInfoPointer* pointer, bool json, std::string& text) {
  if (!pointer) return NS_ERROR_NULL_POINTER;
  nsCString type;
  nsresult rv = pointer->GetType(type);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURI> location;
  rv = pointer->GetLocation(getter_AddRefs(location));
  if (NS_FAILED(rv)) return rv;
  nsCString spec;
  if (!location) return NS_ERROR_FAILURE;
  rv = location->GetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  std::vector<EntryFacts> entries;
  rv = ReadEntries(pointer, entries);
  if (NS_FAILED(rv)) return rv;

  std::string described;
  if (json) {
    described = "{\"type\":" + JsonString(type) + ",\"location\":" + JsonString(spec) +
                ",\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const EntryFacts& entry = entries[i];
      described += (i ? ",{" : "{");
      described += "\"filename\":" + JsonString(entry.fileName) +
                   ",\"size\":" + std::to_string(entry.fileSize) +
                   ",\"fileCount\":" + std::to_string(entry.fileCount) +
                   ",\"modified\":" + JsonTime(entry.modified) +
                   ",\"expires\":" + JsonTime(entry.expires) +
                   ",\"modifiedTime\":" + std::to_string(entry.modified) +
                   ",\"expiresTime\":" + std::to_string(entry.expires) + "}";
    }
    described += "]}\n";
  } else {
    // Type, location and file names are escaped, so a line break inside one shows as \x0A and
    // cannot start a line that looks like another field.
    described = "type: " + TerminalSafe(type) + "\nlocation: " + TerminalSafe(spec) +
                "\nentries: " + std::to_string(entries.size()) + "\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const EntryFacts& entry = entries[i];
      described += "entry " + std::to_string(i + 1) + ": " + TerminalSafe(entry.fileName) +
                   "\n  size: " + std::to_string(entry.fileSize) + " bytes" +
                   "\n  files: " + std::to_string(entry.fileCount) +
                   "\n  modified: " + TextTime(entry.modified) +
                   "\n  expires: " + TextTime(entry.expires) + "\n";
    }
  }
  text = std::move(described);
  return NS_OK;
}

int DovraneRunSlipShow(const DovraneSlipShowOptions& options, std::istream& input,
                       std::ostream& out, std::ostream& errors) {
  const bool fromInput = options.path == "-";
  const std::string source = fromInput ? "standard input" : DovraneShown(options.path);
  std::string text;
  if (fromInput) {
    // Cleared so that a code left by an earlier call is not reported; if it is still zero after a
    // failed read, EIO is shown.
    errno = 0;
    if (!ReadBounded(input, text)) {
      int error = errno;
      // When the stream runs on the program's own buffer type, the error that buffer holds
      // replaces errno, which iostreams do not promise to set.
      if (const auto* fdInput = dynamic_cast<const DovraneFdInput*>(input.rdbuf())) {
        error = fdInput->Error();
      }
      errors << "dovrane: cannot read the slip from standard input: "
             << std::strerror(error ? error : EIO) << std::endl;
      return 1;
    }
  } else {
    std::FILE* file = std::fopen(options.path.c_str(), "rb");
    if (!file) {
      const int error = errno;
      errors << "dovrane: cannot open " << DovraneShown(options.path) << ": "
             << std::strerror(error) << std::endl;
      return 1;
    }
    errno = 0;
    const bool read = ReadBounded(file, text);
    // Saved before fclose, which may set errno itself.
    const int error = errno;
    std::fclose(file);
    if (!read) {
      errors << "dovrane: cannot read " << DovraneShown(options.path) << ": "
             << std::strerror(error ? error : EIO) << std::endl;
      return 1;
    }
  }

  // Everything that needs no runtime is checked first: a bad slip is told
  // without touching the profile.
  DovraneSlipForm form;
  DovraneSlipResult result = DovraneDecodeSlip(text, form);
  if (!result.ok()) {
    errors << "dovrane: " << source << ": " << result.message << std::endl;
    return 1;
  }

  // Declared before the runtime starts and outside the block that holds the pointer, so it is
  // destroyed only on return, after NS_ShutdownPlatform has run.
  DovraneProfileLock lock;
  if (!DovraneOpenProfile(options.profileDir, options.commandLine, lock, errors)) return 1;
  nsPlatformConfig config;
  config.mProfileDir = options.profileDir;
  config.mComponentsDir = options.componentsDir;
  config.mAppDir = options.programDir;
  nsresult rv = NS_InitPlatform(config);
  if (NS_FAILED(rv)) {
    errors << "dovrane: cannot start the runtime in " << options.profileDir << ": "
           << NS_ErrorName(rv) << std::endl;
    return 1;
  }
  // From here on a failure sets `status` instead of returning, so that the shutdown below runs on
  // every path once the platform has started.
  int status = 0;
  {
    // The inner block makes this pointer let go of its object before NS_ShutdownPlatform; at
    // function scope it would do so only after the runtime was gone.
    nsCOMPtr<amIMetaInfoPointer> pointer;
    result = DovraneLoadSlipForm(form, getter_AddRefs(pointer));
    std::string described;
    if (!result.ok()) {
      errors << "dovrane: " << source << ": " << result.message << std::endl;
      status = 1;
    } else if (NS_FAILED(rv = DovraneDescribePointer(pointer, options.json, described))) {
      errors << "dovrane: " << source << ": the pointer cannot be shown: " << NS_ErrorName(rv)
             << std::endl;
      status = 1;
    } else {
      out << described << std::flush;
    }
  }
  NS_ShutdownPlatform();
  return status;
}
