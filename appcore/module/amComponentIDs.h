/*
 * Gives each component two names: a class ID that fixes its identity and a contract ID by which it
 * is asked for. The component table pairs the two with a constructor, and the registration steps
 * write contract IDs into category entries as values, for the startup services as entry names too.
 * The class IDs are inline constants, so all units that include the header share one object. The
 * contract IDs are macros, so they can stand in static tables and constexpr rows.
 */
#ifndef AM_COMPONENT_IDS_H
#define AM_COMPONENT_IDS_H

#include "appcore/module/amVendor.h"
#include "platform/xpcom/nsID.h"

// Class IDs and contract IDs of the library's fourteen components, in the
// order of the module's component table.

// {17126f3c-8a41-4708-bf0e-cda912ed4dd0}
inline constexpr nsCID AM_APPLICATIONSERVICE_CID = {
    0x17126f3c, 0x8a41, 0x4708, {0xbf, 0x0e, 0xcd, 0xa9, 0x12, 0xed, 0x4d, 0xd0}};
// Also the value of the command-line handler's category entry, where the registration row names it
// directly instead of taking it from the table entry.
#define AM_APPLICATIONSERVICE_CONTRACTID AM_CONTRACTID("/appshell/component/dovrane;1")

// {cf1dffa8-c1e0-44d2-ba7d-aacd8de60b78}
inline constexpr nsCID AM_APPLICATIONBOOTSTRAP_CID = {
    0xcf1dffa8, 0xc1e0, 0x44d2, {0xba, 0x7d, 0xaa, 0xcd, 0x8d, 0xe6, 0x0b, 0x78}};
// Paired in the table with the same constructor as AM_APPLICATIONSERVICE_CID. This entry has no
// registration steps, so the command-line handler is registered once, by the other one.
#define AM_APPLICATIONBOOTSTRAP_CONTRACTID AM_CONTRACTID("/appshell/windowservice;1")

// {e84901d6-f5c3-4ae3-a427-74d0405d5276}
inline constexpr nsCID AM_STUBMETAINFO_CID = {
    0xe84901d6, 0xf5c3, 0x4ae3, {0xa4, 0x27, 0x74, 0xd0, 0x40, 0x5d, 0x52, 0x76}};
#define AM_STUBMETAINFO_CONTRACTID AM_CONTRACTID("/metainf/stub;1")

// {1567ab77-bfec-4df0-aa4b-260c77c06477}
inline constexpr nsCID AM_STUBMETAINFOENTRY_CID = {
    0x1567ab77, 0xbfec, 0x4df0, {0xaa, 0x4b, 0x26, 0x0c, 0x77, 0xc0, 0x64, 0x77}};
#define AM_STUBMETAINFOENTRY_CONTRACTID AM_CONTRACTID("/metainf/stub/entry;1")

// {c6c208c4-b72a-4805-b689-3d5582a0dd10}
inline constexpr nsCID AM_STUBMETAINFOPOINTER_CID = {
    0xc6c208c4, 0xb72a, 0x4805, {0xb6, 0x89, 0x3d, 0x55, 0x82, 0xa0, 0xdd, 0x10}};
// Stored as the value under AM_STUB_POINTER_TYPE_URI, so a lookup of that type URI in the pointer
// category yields this component.
#define AM_STUBMETAINFOPOINTER_CONTRACTID AM_CONTRACTID("/metainf/stub/pointer;1")

// {e799e076-2a53-4c87-b908-863f56a10159}
inline constexpr nsCID AM_PARCELDIRECTORYPROVIDER_CID = {
    0xe799e076, 0x2a53, 0x4c87, {0xb9, 0x08, 0x86, 0x3f, 0x56, 0xa1, 0x01, 0x59}};
#define AM_PARCELDIRECTORYPROVIDER_CONTRACTID AM_CONTRACTID("/apps/parcel/directory;1")

// {c0cc0f84-6fad-4e82-9fbb-47116703f2e7}
inline constexpr nsCID AM_PARCELMANAGER_CID = {
    0xc0cc0f84, 0x6fad, 0x4e82, {0x9f, 0xbb, 0x47, 0x11, 0x67, 0x03, 0xf2, 0xe7}};
// Serves as both entry name and value in the startup category. Unregistering finds the entry by
// this text, so after a change here an entry persisted under the old text is not the one removed.
#define AM_PARCELMANAGER_CONTRACTID AM_CONTRACTID("/apps/parcel-manager;1")

// {47241a3b-b84e-4fe6-9053-180dbbd1dff6}
inline constexpr nsCID AM_PARCELTRACKERMETAINFO_CID = {
    0x47241a3b, 0xb84e, 0x4fe6, {0x90, 0x53, 0x18, 0x0d, 0xbb, 0xd1, 0xdf, 0xf6}};
#define AM_PARCELTRACKERMETAINFO_CONTRACTID AM_CONTRACTID("/apps/parctrack/metainf;1")

// {5fa5b088-90ac-411f-a730-a507e042a673}
inline constexpr nsCID AM_PARCELSUMMARYMETAINFO_CID = {
    0x5fa5b088, 0x90ac, 0x411f, {0xa7, 0x30, 0xa5, 0x07, 0xe0, 0x42, 0xa6, 0x73}};
// Shares its category with the stub, tracker and transfer meta-infos; the vocabulary URI used as
// entry name keeps the four apart.
#define AM_PARCELSUMMARYMETAINFO_CONTRACTID AM_CONTRACTID("/summarizer/parctrack/metainf;1")

// {b0066153-ae86-4efb-bde1-cf7c7a3d477a}
inline constexpr nsCID AM_PARCELTRACKERDATASOURCE_CID = {
    0xb0066153, 0xae86, 0x4efb, {0xbd, 0xe1, 0xcf, 0x7c, 0x7a, 0x3d, 0x47, 0x7a}};
// Written whole: data sources are named by the runtime's own scheme.
#define AM_PARCELTRACKERDATASOURCE_CONTRACTID "@mozilla.org/rdf/datasource;1?name=parctrack"

// {bc0550d0-00fa-4d95-b964-5d881379c34d}
inline constexpr nsCID AM_TRANSFERMANAGER_CID = {
    0xbc0550d0, 0x00fa, 0x4d95, {0xb9, 0x64, 0x5d, 0x88, 0x13, 0x79, 0xc3, 0x4d}};
#define AM_TRANSFERMANAGER_CONTRACTID AM_CONTRACTID("/runtime/transfer-manager;1")

// {d757a98e-8833-4e3b-b45c-6e525c533742}
inline constexpr nsCID AM_TRANSFERPROXY_CID = {
    0xd757a98e, 0x8833, 0x4e3b, {0xb4, 0x5c, 0x6e, 0x52, 0x5c, 0x53, 0x37, 0x42}};
#define AM_TRANSFERPROXY_CONTRACTID AM_CONTRACTID("/runtime/transfer;1")

// {3f31f7c4-a317-404d-8162-2585b9c8420b}
inline constexpr nsCID AM_TRANSFERMETAINFO_CID = {
    0x3f31f7c4, 0xa317, 0x404d, {0x81, 0x62, 0x25, 0x85, 0xb9, 0xc8, 0x42, 0x0b}};
#define AM_TRANSFERMETAINFO_CONTRACTID AM_CONTRACTID("/runtime/transfer/metainf;1")

// {f5682266-7ea2-4d6e-88d7-23fcddc57764}
inline constexpr nsCID AM_TRANSFERPERSIST_CID = {
    0xf5682266, 0x7ea2, 0x4d6e, {0x88, 0xd7, 0x23, 0xfc, 0xdd, 0xc5, 0x77, 0x64}};
#define AM_TRANSFERPERSIST_CONTRACTID AM_CONTRACTID("/runtime/transfer-persist;1")

#endif
