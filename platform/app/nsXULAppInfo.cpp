/*
 * Answers questions about the application, the platform build and the machine from three sources:
 * the running platform's configuration, macros fixed at build time, and the system's uname call.
 * The log-errors flag is the one piece of state an instance holds; each other answer is worked out
 * anew per call. Instances come from the constructor function at the end, which hands out the
 * interface asked for.
 */
#include "platform/app/nsXULAppInfo.h"

#include <sys/utsname.h>

#include <new>

#include "platform/components/nsPlatform.h"
#include "platform/xpcom/nsCOMPtr.h"

#ifndef NS_PLATFORM_VERSION
#error "NS_PLATFORM_VERSION comes from the build"
#endif
#ifndef NS_PLATFORM_BUILD_ID
#error "NS_PLATFORM_BUILD_ID comes from the build"
#endif

NS_IMPL_ISUPPORTS(nsXULAppInfo, nsIXULAppInfo, nsIXULRuntime)

namespace {

const nsPlatformConfig& Config() {
  // Built once, on the first call, so the reference returned for the defaults stays valid after
  // this function ends.
  static const nsPlatformConfig sDefaults;
  const nsPlatformConfig* running = NS_GetPlatformConfig();
  return running ? *running : sDefaults;
}

// Chosen by the preprocessor, so it names the CPU the program was compiled for: a 32-bit x86 build
// says "x86" even on a 64-bit machine.
constexpr const char* kCPU =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__i386__)
    "x86";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__arm__)
    "arm";
#elif defined(__powerpc64__)
    "ppc64";
#elif defined(__riscv)
    "riscv64";
#else
    "unknown";
#endif

}  // namespace

nsresult nsXULAppInfo::GetVendor(nsACString& vendor) {
  vendor = "Ambrel";
  return NS_OK;
}

nsresult nsXULAppInfo::GetName(nsACString& name) {
  name = Config().mAppName;
  return NS_OK;
}

nsresult nsXULAppInfo::GetID(nsACString& id) {
  id = "dovrane@" AM_VENDOR_DOMAIN;
  return NS_OK;
}

nsresult nsXULAppInfo::GetVersion(nsACString& version) {
  version = Config().mAppVersion;
  return NS_OK;
}

// The application has no build ID of its own here: this and GetPlatformBuildID give the same text.
nsresult nsXULAppInfo::GetAppBuildID(nsACString& buildID) {
  buildID = NS_PLATFORM_BUILD_ID;
  return NS_OK;
}

nsresult nsXULAppInfo::GetPlatformVersion(nsACString& version) {
  version = NS_PLATFORM_VERSION;
  return NS_OK;
}

nsresult nsXULAppInfo::GetPlatformBuildID(nsACString& buildID) {
  buildID = NS_PLATFORM_BUILD_ID;
  return NS_OK;
}

nsresult nsXULAppInfo::GetInSafeMode(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  return NS_OK;
}

nsresult nsXULAppInfo::GetLogConsoleErrors(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = mLogConsoleErrors.load();
  return NS_OK;
}

nsresult nsXULAppInfo::SetLogConsoleErrors(bool value) {
  mLogConsoleErrors.store(value);
  return NS_OK;
}

nsresult nsXULAppInfo::GetOS(nsACString& os) {
  struct utsname names {};
  // uname returns 0 on success; the fixed name is used only if the call fails.
  os = uname(&names) == 0 ? names.sysname : "Linux";
  return NS_OK;
}

nsresult nsXULAppInfo::GetXPCOMABI(nsACString& abi) {
  // GCC and Clang share the Itanium C++ ABI, which this runtime's name for it is.
  abi = std::string(kCPU) + "-gcc3";
  // An x86_64 build answers "x86_64-gcc3", whichever of the two compilers made it.
  return NS_OK;
}

nsresult nsXULAppInfoConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // The smart pointer holds a reference during QueryInterface. If the interface is refused,
  // leaving this function drops the last reference and destroys the object.
  nsCOMPtr<nsXULAppInfo> info = new (std::nothrow) nsXULAppInfo();
  if (!info) return NS_ERROR_OUT_OF_MEMORY;
  return info->QueryInterface(iid, result);
}
