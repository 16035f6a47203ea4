/*
 * Serves raw memory and zero-terminated text copies from NSPR's heap.
 */
#include "platform/xpcom/nsMemory.h"

#include <prmem.h>

#include <cstring>

// A zero-byte request asks for one byte, so null is left to mean failure.
void* NS_Alloc(std::size_t size) { return PR_Malloc(static_cast<PRUint32>(size ? size : 1)); }

void NS_Free(void* block) { PR_Free(block); }

char* NS_strdup(std::string_view text) {
  auto* copy = static_cast<char*>(NS_Alloc(text.size() + 1));
  if (!copy) return nullptr;
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

char16_t* NS_strdup(std::u16string_view text) {
  auto* copy = static_cast<char16_t*>(NS_Alloc((text.size() + 1) * sizeof(char16_t)));
  if (!copy) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  copy[text.size()] = u'\0';
  return copy;
}
