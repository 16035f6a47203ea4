/*
 * Treats plain RDF statements as numbered containers. A container is a resource with a type
 * statement (Seq, Bag or Alt), one statement per slot whose property is an ordinal resource, and a
 * count statement that names the next free slot. The free RDF_ functions read and write these
 * statements through nsIRDFDataSource, and the service methods add argument checks on top of them.
 * No container state is cached here, so each call asks the data source again. Make writes the type
 * before the count and then ties a new nsRDFContainer to the resource with Init.
 */
#include "platform/rdf/nsRDFContainerUtils.h"

#include <charconv>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "platform/components/nsArrayEnumerator.h"
#include "platform/components/nsBuiltinComponents.h"
#include "platform/rdf/internal/nsRDFContainerHelpers.h"
#include "platform/rdf/internal/nsRDFNodes.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsRDFContainer.h"
#include "platform/rdf/nsRDFVocabulary.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

// ---- shared helpers ----------------------------------------------------------

namespace {

// The pointer is borrowed by the callers below: they hand it out without AddRef, and nobody may
// release it.
nsIRDFResource* Kept(const char* uri) {
  // Made once per process and never released: resources are cheap and these
  // are in use as long as any container is.
  return RDF_InternResource(uri);
}

// A count as the store writes it: a positive decimal number without sign or
// leading zeros that fits 32 bits.
bool ParseCount(std::u16string_view text, std::int32_t* value) {
  // The empty test has to come before front(). A leading zero rules out "0" as well as "007", so
  // an accepted count is at least 1. Ten digits are enough for 2147483647 and keep the sum below
  // far from overflowing 64 bits.
  if (text.empty() || text.front() == u'0' || text.size() > 10) return false;
  std::int64_t number = 0;
  for (char16_t ch : text) {
    if (ch < u'0' || ch > u'9') return false;
    number = number * 10 + (ch - u'0');
  }
  // Ten digits can still be too large: "2147483647" passes, "2147483648" is refused. *value is
  // written only on success.
  if (number > INT32_MAX) return false;
  *value = static_cast<std::int32_t>(number);
  return true;
}

}  // namespace

// The function-local static is filled on the first call, so this works however early it is used
// and does not depend on the order in which files are initialised. The four functions below work
// the same way.
nsIRDFResource* RDF_TypeProperty() {
  static nsIRDFResource* sType = Kept(RDF_TYPE_URI);
  return sType;
}
nsIRDFResource* RDF_NextValProperty() {
  static nsIRDFResource* sNextVal = Kept(RDF_NEXTVAL_URI);
  return sNextVal;
}
nsIRDFResource* RDF_SeqType() {
  static nsIRDFResource* sSeq = Kept(RDF_SEQ_URI);
  return sSeq;
}
nsIRDFResource* RDF_BagType() {
  static nsIRDFResource* sBag = Kept(RDF_BAG_URI);
  return sBag;
}
nsIRDFResource* RDF_AltType() {
  static nsIRDFResource* sAlt = Kept(RDF_ALT_URI);
  return sAlt;
}

// Builds the URI in a stack buffer, the prefix followed by the decimal index, so index 12 gives
// the prefix and "12". The result is null when the resource could not be made, which
// IndexToOrdinalResource reports as out of memory.
nsCOMPtr<nsIRDFResource> RDF_OrdinalResource(std::int32_t index) {
  constexpr std::string_view prefix = RDF_ORDINAL_PREFIX;
  // The longest 32-bit number, -2147483648, takes 11 characters, so 12 always suffice and the
  // to_chars error code need not be looked at.
  char uri[prefix.size() + 12];
  prefix.copy(uri, prefix.size());
  char* end = std::to_chars(uri + prefix.size(), uri + sizeof uri, index).ptr;
  nsCOMPtr<nsIRDFResource> ordinal;
  // to_chars writes no terminating zero, so the length is taken from its end pointer. adopt takes
  // over the reference that comes with the interned resource instead of adding a second one.
  ordinal.adopt(RDF_InternResource(std::string_view(uri, static_cast<std::size_t>(end - uri))));
  return ordinal;
}

// Gives the slot number that a property stands for, or 0 when it is no ordinal; callers rely on 0
// never being a slot. A node of this layer answers for itself, and another implementation of
// nsIRDFResource has its URI fetched and parsed.
std::int32_t RDF_OrdinalIndex(nsIRDFResource* property) {
  if (const nsRDFResourceImpl* own = RDF_AsResource(RDF_NodeInfo(property))) {
    return own->ordinal();
  }
  std::string uri;
  if (!RDF_ResourceURI(property, &uri)) return 0;
  return RDF_ParseOrdinalURI(uri);
}

// With a type, tests for just that one; with null, any of the three kinds will do. A query that
// fails counts as "no", so callers cannot tell an error from a missing type.
bool RDF_HasContainerType(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                          nsIRDFResource* type) {
  bool has = false;
  if (type) return NS_SUCCEEDED(dataSource->HasAssertion(resource, RDF_TypeProperty(), type, true, &has)) && has;
  for (nsIRDFResource* kind : {RDF_SeqType(), RDF_BagType(), RDF_AltType()}) {
    if (NS_SUCCEEDED(dataSource->HasAssertion(resource, RDF_TypeProperty(), kind, true, &has)) && has) return true;
  }
  return false;
}

// Finds the slot that the next append would use. The stored count wins when it parses; otherwise
// the slots themselves are searched, which costs a walk over the properties of the container.
nsresult RDF_ContainerNextValue(nsIRDFDataSource* dataSource, nsIRDFResource* container,
                                std::int32_t* next) {
  nsCOMPtr<nsIRDFNode> value;
  nsresult rv = dataSource->GetTarget(container, RDF_NextValProperty(), true, getter_AddRefs(value));
  if (NS_FAILED(rv)) return rv;
  if (nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(value)) {
    const char16_t* text = nullptr;
    if (NS_SUCCEEDED(literal->GetValueConst(&text)) && text && ParseCount(text, next)) {
      return NS_OK;
    }
  }
  // No usable count: one past the highest slot in use.
  nsCOMPtr<nsISimpleEnumerator> labels;
  rv = dataSource->ArcLabelsOut(container, getter_AddRefs(labels));
  if (NS_FAILED(rv)) return rv;
  std::int32_t highest = 0;
  bool more = false;
  while (NS_SUCCEEDED(labels->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> label;
    if (NS_FAILED(labels->GetNext(getter_AddRefs(label)))) break;
    nsCOMPtr<nsIRDFResource> property = do_QueryInterface(label);
    // Properties that are not ordinals yield 0 and leave the maximum alone. Slots 1, 2 and 5 give
    // 5 and so a next value of 6; no slots at all give 1.
    if (property) highest = std::max(highest, RDF_OrdinalIndex(property));
  }
  *next = highest + 1;
  return NS_OK;
}

// Replaces the old count in one Change, so observers see no moment without a count and no second
// count is left beside the first. Assert is used only when there was none.
nsresult RDF_SetContainerNextValue(nsIRDFDataSource* dataSource, nsIRDFResource* container,
                                   std::int32_t next) {
  nsCOMPtr<nsIRDFLiteral> literal;
  literal.adopt(RDF_InternLiteral(NS_ConvertASCIItoUTF16(std::to_string(next))));
  if (!literal) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIRDFNode> old;
  nsresult rv = dataSource->GetTarget(container, RDF_NextValProperty(), true, getter_AddRefs(old));
  if (NS_FAILED(rv)) return rv;
  if (old) return dataSource->Change(container, RDF_NextValProperty(), old, literal);
  return dataSource->Assert(container, RDF_NextValProperty(), literal, true);
}

// Walks the properties that point at the element, not the slots of the container, so the cost
// depends on how often the element is used. An element that is not in the container leaves -1 and
// still returns NS_OK.
nsresult RDF_ContainerIndexOf(nsIRDFDataSource* dataSource, nsIRDFResource* container,
                              nsIRDFNode* element, std::int32_t* index) {
  *index = -1;
  nsCOMPtr<nsISimpleEnumerator> labels;
  nsresult rv = dataSource->ArcLabelsIn(element, getter_AddRefs(labels));
  if (NS_FAILED(rv)) return rv;
  bool more = false;
  while (NS_SUCCEEDED(labels->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> label;
    if (NS_FAILED(labels->GetNext(getter_AddRefs(label)))) break;
    nsCOMPtr<nsIRDFResource> property = do_QueryInterface(label);
    std::int32_t slot = property ? RDF_OrdinalIndex(property) : 0;
    // The lowest slot wins, whatever order the labels come in. If the element sits in slots 3 and
    // 7 and 3 was found first, 7 is passed over here without a query.
    if (slot == 0 || (*index > 0 && slot >= *index)) continue;
    bool has = false;
    // The label alone proves little: another container may hold the element under the same
    // ordinal. Only this check ties the slot to this container.
    if (NS_SUCCEEDED(dataSource->HasAssertion(container, property, element, true, &has)) && has) {
      *index = slot;
    }
  }
  return NS_OK;
}

// ---- the service ---------------------------------------------------------------

NS_IMPL_ISUPPORTS(nsRDFContainerUtils, nsIRDFContainerUtils)

nsresult nsRDFContainerUtils::IsOrdinalProperty(nsIRDFResource* property, bool* result) {
  if (!property || !result) return NS_ERROR_NULL_POINTER;
  *result = RDF_OrdinalIndex(property) > 0;
  return NS_OK;
}

// Slots count from 1, so 0 and negative numbers are refused as illegal.
nsresult nsRDFContainerUtils::IndexToOrdinalResource(std::int32_t index,
                                                     nsIRDFResource** ordinal) {
  if (!ordinal) return NS_ERROR_NULL_POINTER;
  *ordinal = nullptr;
  if (index < 1) return NS_ERROR_ILLEGAL_VALUE;
  *ordinal = RDF_OrdinalResource(index).forget();
  return *ordinal ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// Unlike IsOrdinalProperty, this treats a property that is no ordinal as an error and leaves
// *index untouched then.
nsresult nsRDFContainerUtils::OrdinalResourceToIndex(nsIRDFResource* ordinal,
                                                     std::int32_t* index) {
  if (!ordinal || !index) return NS_ERROR_NULL_POINTER;
  std::int32_t found = RDF_OrdinalIndex(ordinal);
  if (found == 0) return NS_ERROR_UNEXPECTED;
  *index = found;
  return NS_OK;
}

// Shared by the four type tests. *result is cleared before the other arguments are checked, so the
// caller finds a defined value even after an error.
nsresult nsRDFContainerUtils::IsType(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                                     nsIRDFResource* type, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (!dataSource || !resource) return NS_ERROR_NULL_POINTER;
  *result = RDF_HasContainerType(dataSource, resource, type);
  return NS_OK;
}

nsresult nsRDFContainerUtils::IsContainer(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                                          bool* result) {
  return IsType(dataSource, resource, nullptr, result);
}

nsresult nsRDFContainerUtils::IsBag(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                                    bool* result) {
  return IsType(dataSource, resource, RDF_BagType(), result);
}

nsresult nsRDFContainerUtils::IsSeq(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                                    bool* result) {
  return IsType(dataSource, resource, RDF_SeqType(), result);
}

nsresult nsRDFContainerUtils::IsAlt(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                                    bool* result) {
  return IsType(dataSource, resource, RDF_AltType(), result);
}

// Judges by the next value rather than by looking for elements: 1 means empty, 4 means that slots
// up to 3 have been handed out.
nsresult nsRDFContainerUtils::IsEmpty(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                                      bool* result) {
  nsresult rv = IsContainer(dataSource, resource, result);
  if (NS_FAILED(rv)) return rv;
  // A resource that is no container counts as empty, not as an error.
  if (!*result) {
    *result = true;
    return NS_OK;
  }
  std::int32_t next = 1;
  rv = RDF_ContainerNextValue(dataSource, resource, &next);
  if (NS_FAILED(rv)) return rv;
  *result = next <= 1;
  return NS_OK;
}

// Turns the resource into a container unless it already is one of any kind. An existing type is
// kept, so MakeBag on a Seq adds no Bag type and returns the container as it stands. The container
// argument may be null when only the statements are wanted.
nsresult nsRDFContainerUtils::Make(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                                   nsIRDFResource* type, nsIRDFContainer** container) {
  if (container) *container = nullptr;
  if (!dataSource || !resource) return NS_ERROR_NULL_POINTER;
  if (!RDF_HasContainerType(dataSource, resource, nullptr)) {
    nsresult rv = dataSource->Assert(resource, RDF_TypeProperty(), type, true);
    // A data source can answer with a success code other than NS_OK without having taken the
    // statement, so anything but NS_OK ends the call, turned into a real failure code for the
    // caller.
    if (rv != NS_OK) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    bool counted = false;
    // A count that is already there, perhaps with slots in use, must not be reset to 1. If the
    // query fails, counted stays false and the count is written.
    dataSource->hasArcOut(resource, RDF_NextValProperty(), &counted);
    if (!counted) {
      rv = RDF_SetContainerNextValue(dataSource, resource, 1);
      if (rv != NS_OK) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    }
  }
  if (!container) return NS_OK;
  nsCOMPtr<nsIRDFContainer> made;
  nsresult rv = nsRDFContainerConstructor(nullptr, NS_GET_IID(nsIRDFContainer),
                                          reinterpret_cast<void**>(made.StartAssignment()));
  if (NS_FAILED(rv)) return rv;
  // made owns the new object until forget() passes it on, so a failing Init destroys it and
  // *container stays null.
  rv = made->Init(dataSource, resource);
  if (NS_FAILED(rv)) return rv;
  *container = made.forget();
  return NS_OK;
}

nsresult nsRDFContainerUtils::MakeBag(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                                      nsIRDFContainer** container) {
  return Make(dataSource, resource, RDF_BagType(), container);
}

nsresult nsRDFContainerUtils::MakeSeq(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                                      nsIRDFContainer** container) {
  return Make(dataSource, resource, RDF_SeqType(), container);
}

nsresult nsRDFContainerUtils::MakeAlt(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                                      nsIRDFContainer** container) {
  return Make(dataSource, resource, RDF_AltType(), container);
}

nsresult nsRDFContainerUtils::IndexOf(nsIRDFDataSource* dataSource, nsIRDFResource* container,
                                      nsIRDFNode* element, std::int32_t* index) {
  if (!index) return NS_ERROR_NULL_POINTER;
  *index = -1;
  if (!dataSource || !container || !element) return NS_ERROR_NULL_POINTER;
  return RDF_ContainerIndexOf(dataSource, container, element, index);
}

// Factory for the service. The nsCOMPtr holds a reference across QueryInterface, so an unsupported
// iid frees the object again on return.
nsresult nsRDFContainerUtilsConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsRDFContainerUtils> utils = new (std::nothrow) nsRDFContainerUtils();
  if (!utils) return NS_ERROR_OUT_OF_MEMORY;
  return utils->QueryInterface(iid, result);
}

// Ties the class name, CID and contract ID to the factory above.
static const nsBuiltinComponentRegistration sContainerUtilsRegistration{
    "nsRDFContainerUtils", NS_RDF_CONTAINERUTILS_CID, NS_RDF_CONTAINERUTILS_CONTRACTID,
    nsRDFContainerUtilsConstructor};
