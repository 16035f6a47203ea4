#ifndef NS_MEMORY_H
#define NS_MEMORY_H

#include <cstddef>
#include <string_view>

// Memory handed across an interface as a raw out parameter (a char** result,
// an array) comes from this allocator and goes back to it with NS_Free. It is
// NSPR's, so PR_Free releases it too.
void* NS_Alloc(std::size_t size);
void NS_Free(void* block);
// A zero-terminated copy of the text, or null when memory runs out.
char* NS_strdup(std::string_view text);
char16_t* NS_strdup(std::u16string_view text);

#endif
