/*
 * Looks up localized texts and fills in their parameters. Both getters clear the result, check
 * their arguments and call Find, which tries the selected locale's table before the fallback;
 * FormatStringFromName then hands the text to NS_FormatBundleText, which copies plain stretches
 * and replaces the references between them in a single pass, so a "%" inside a parameter is not
 * expanded.
 */
#include "platform/intl/nsStringBundle.h"

namespace {

// The number of "%n$S" whose digits start at `digits`, with `*end` just past
// the "S"; 0 when the text there is no such reference.
std::uint32_t PositionalIndex(std::u16string_view text, std::size_t digits, std::size_t* end) {
  std::uint64_t index = 0;
  std::size_t at = digits;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
    // Far past any parameter count; keeps the sum from overflowing.
    if (index < 0x100000000ULL) index = index * 10 + static_cast<std::uint64_t>(text[at] - u'0');
    ++at;
  }
  // Both "$" and "S" must follow at least one digit, so the "%5" in "%5 off" is no reference.
  if (at == digits || at + 1 >= text.size() || text[at] != u'$' || text[at + 1] != u'S') return 0;
  *end = at + 2;
  // "%0$S" also gives 0, and so stays in the text as it stands.
  return index < 0x100000000ULL ? static_cast<std::uint32_t>(index) : 0;
}

}  // namespace

std::u16string NS_FormatBundleText(std::u16string_view text, const char16_t* const* params,
                                   std::uint32_t count) {
  std::u16string out;
  out.reserve(text.size());
  std::uint32_t next = 0;  // the parameter the next "%S" takes
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t percent = text.find(u'%', at);
    // A "%" at the very end has no kind to read and is copied with the rest.
    if (percent == std::u16string_view::npos || percent + 1 >= text.size()) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, percent - at));
    char16_t kind = text[percent + 1];
    if (kind == u'%') {
      out += u'%';
      at = percent + 2;
    } else if (kind == u'S') {
      if (next < count) {
        out += params[next];
      } else {
        out.append(text.substr(percent, 2));
      }
      ++next;
      at = percent + 2;
    } else {
      std::size_t end = 0;
      std::uint32_t index = PositionalIndex(text, percent + 1, &end);
      // Only the "%" is copied and the scan goes on right behind it, so "%5%%" still becomes
      // "%5%".
      if (index == 0) {
        out += u'%';
        at = percent + 1;
      } else {
        // Numbers start at 1, hence the "- 1". With the parameters "a" and "b", "%2$S %S" gives "b
        // a", since `next` is not moved here.
        if (index <= count) {
          out += params[index - 1];
        } else {
          out.append(text.substr(percent, end - percent));
        }
        at = end;
      }
    }
  }
  return out;
}

NS_IMPL_ISUPPORTS(nsStringBundle, nsIStringBundle)

const std::u16string* nsStringBundle::Find(const char16_t* name) const {
  std::u16string key(name);
  if (mTable) {
    auto found = mTable->find(key);
    // Points into a table this bundle keeps alive. An empty text counts as found and does not lead
    // to the fallback.
    if (found != mTable->end()) return &found->second;
  }
  if (mFallback) {
    auto found = mFallback->find(key);
    if (found != mFallback->end()) return &found->second;
  }
  return nullptr;
}

nsresult nsStringBundle::GetStringFromName(const char16_t* name, nsAString& result) {
  result.clear();
  if (!name) return NS_ERROR_NULL_POINTER;
  const std::u16string* text = Find(name);
  if (!text) return NS_ERROR_FAILURE;
  result = *text;
  return NS_OK;
}

nsresult nsStringBundle::FormatStringFromName(const char16_t* name, const char16_t** params,
                                              std::uint32_t count, nsAString& result) {
  result.clear();
  if (!name || (count > 0 && !params)) return NS_ERROR_NULL_POINTER;
  // Checked before the lookup, because appending a null pointer to a string is undefined.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!params[i]) return NS_ERROR_NULL_POINTER;
  }
  const std::u16string* text = Find(name);
  if (!text) return NS_ERROR_FAILURE;
  result = NS_FormatBundleText(*text, params, count);
  return NS_OK;
}
