#include "platform/components/nsBuiltinComponents.h"

#include <vector>

namespace {

// Built on first use, so a registration object in any translation unit may
// run its constructor before or after this file's statics.
std::vector<nsBuiltinComponent>& Components() {
  static std::vector<nsBuiltinComponent> components;
  return components;
}

}  // namespace

nsBuiltinComponentRegistration::nsBuiltinComponentRegistration(const char* className,
                                                               const nsCID& cid,
                                                               const char* contractID,
                                                               NSConstructorProcPtr constructor) {
  Components().push_back({className, cid, contractID, constructor});
}

const nsBuiltinComponent* nsBuiltinComponentRegistration::List(std::size_t* count) {
  std::vector<nsBuiltinComponent>& components = Components();
  if (count) *count = components.size();
  return components.data();
}
