#ifndef NS_GENERIC_MODULE_H
#define NS_GENERIC_MODULE_H

#include <cstdint>

#include "platform/components/nsIModule.h"

class nsIComponentManager;
class nsIFile;
struct nsModuleComponentInfo;

// Constructor of a class: (outer object, interface, result).
using NSConstructorProcPtr = nsresult (*)(nsISupports* outer, const nsIID& iid, void** result);
// Registration step: runs after the class's factory is registered.
using NSRegisterSelfProcPtr = nsresult (*)(nsIComponentManager* manager, nsIFile* path,
                                           const char* registryLocation,
                                           const char* componentType,
                                           const nsModuleComponentInfo* info);
// Unregistration step.
using NSUnregisterSelfProcPtr = nsresult (*)(nsIComponentManager* manager, nsIFile* path,
                                             const char* registryLocation,
                                             const nsModuleComponentInfo* info);
using NSFactoryDestructorProcPtr = void (*)();
using NSGetInterfacesProcPtr = nsresult (*)(std::uint32_t* count, nsIID*** array);
using NSGetLanguageHelperProcPtr = nsresult (*)(std::uint32_t language, nsISupports** helper);
using NSModuleConstructorProcPtr = nsresult (*)(nsIModule* self);
using NSModuleDestructorProcPtr = void (*)(nsIModule* self);

// One class of a module, in this field order.
struct nsModuleComponentInfo {
  const char* mDescription;                          // class name
  nsCID mCID;                                        // class ID
  const char* mContractID;                           // may be null
  NSConstructorProcPtr mConstructor;                 // makes an instance
  NSRegisterSelfProcPtr mRegisterSelfProc;           // may be null
  NSUnregisterSelfProcPtr mUnregisterSelfProc;       // may be null
  NSFactoryDestructorProcPtr mFactoryDestructor;     // may be null
  NSGetInterfacesProcPtr mGetInterfacesProc;         // class information; may be null
  NSGetLanguageHelperProcPtr mGetLanguageHelperProc; // class information; may be null
  void* mClassInfoGlobal;                            // class information; may be null
  std::uint32_t mFlags;
};

// The module-information record of a component library.
struct nsModuleInfo {
  std::uint32_t mVersion;                  // layout version, NS_MODULEINFO_VERSION
  const char* mModuleName;
  const nsModuleComponentInfo* mComponents;
  std::uint32_t mCount;
  NSModuleConstructorProcPtr mCtor;        // may be null
  NSModuleDestructorProcPtr mDtor;         // may be null
};

constexpr std::uint32_t NS_MODULEINFO_VERSION = 0x00015000;

// Builds a module from its record. The record must outlive the module.
// NS_ERROR_INVALID_ARG for a record of another layout version.
nsresult NS_NewGenericModule2(const nsModuleInfo* info, nsIModule** result);

#endif
