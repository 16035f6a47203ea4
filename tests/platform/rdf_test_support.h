/*
 * Lets RDF tests make nodes, read data sources into vectors and compare graphs and notifications
 * as plain strings. RDFNodes makes the nodes through an RDF service; Targets and Sources fetch an
 * enumerator and hand it to Drain, whose vector Describe can turn into prefixed text.
 * RecordingObserver writes its notifications with the same Describe, so an expected sequence is a
 * list of strings. A failed call in the helpers is mostly reported with EXPECT, which marks the
 * test as failed but lets it run on.
 */
#ifndef TESTS_PLATFORM_RDF_TEST_SUPPORT_H
#define TESTS_PLATFORM_RDF_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/components/nsArrayEnumerator.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFDate.h"
#include "platform/rdf/nsIRDFInt.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsIRDFObserver.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/rdf/nsRDFService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsImpl.h"

// Nodes and small readers shared by the RDF tests.
class RDFNodes {
 public:
  RDFNodes() : mService(new nsRDFService()) {}

  nsCOMPtr<nsIRDFResource> Res(const std::string& uri) {
    nsCOMPtr<nsIRDFResource> resource;
    EXPECT_EQ(mService->GetResource(uri, getter_AddRefs(resource)), NS_OK);
    return resource;
  }
  nsCOMPtr<nsIRDFNode> Lit(const std::u16string& text) {
    nsCOMPtr<nsIRDFLiteral> literal;
    // Only a pointer is passed, so a U+0000 inside the text would end the literal there.
    EXPECT_EQ(mService->GetLiteral(text.c_str(), getter_AddRefs(literal)), NS_OK);
    // The new pointer takes its own reference before the local one is dropped.
    return nsCOMPtr<nsIRDFNode>(literal.get());
  }
  nsCOMPtr<nsIRDFNode> Int(std::int32_t value) {
    nsCOMPtr<nsIRDFInt> literal;
    EXPECT_EQ(mService->GetIntLiteral(value, getter_AddRefs(literal)), NS_OK);
    return nsCOMPtr<nsIRDFNode>(literal.get());
  }
  nsCOMPtr<nsIRDFNode> Date(PRTime value) {
    nsCOMPtr<nsIRDFDate> literal;
    EXPECT_EQ(mService->GetDateLiteral(value, getter_AddRefs(literal)), NS_OK);
    return nsCOMPtr<nsIRDFNode>(literal.get());
  }
  // Borrowed: the pointer is good only while this object holds the service.
  nsIRDFService* service() { return mService; }

 private:
  nsCOMPtr<nsIRDFService> mService;
};

// Every element of an enumerator, as nodes.
inline std::vector<nsCOMPtr<nsIRDFNode>> Drain(nsISimpleEnumerator* enumerator) {
  std::vector<nsCOMPtr<nsIRDFNode>> nodes;
  // A null enumerator gives an empty vector, so a lookup that failed can still be drained.
  if (!enumerator) return nodes;
  bool more = false;
  // An error ends the loop just as the last element does; what was read until then is returned.
  while (NS_SUCCEEDED(enumerator->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(enumerator->GetNext(getter_AddRefs(next)))) break;
    // An element that is not a node becomes null and is still added, so the count stays that of
    // the enumerator and Describe shows it as "null".
    nsCOMPtr<nsIRDFNode> node = do_QueryInterface(next);
    nodes.push_back(node);
  }
  return nodes;
}

inline std::vector<nsCOMPtr<nsIRDFNode>> Targets(nsIRDFDataSource* ds, nsIRDFResource* source,
                                                 nsIRDFResource* property, bool truth = true) {
  nsCOMPtr<nsISimpleEnumerator> targets;
  EXPECT_EQ(ds->GetTargets(source, property, truth, getter_AddRefs(targets)), NS_OK);
  return Drain(targets);
}

// The reverse of Targets; the property comes before the target, as in GetSources.
inline std::vector<nsCOMPtr<nsIRDFNode>> Sources(nsIRDFDataSource* ds, nsIRDFResource* property,
                                                 nsIRDFNode* target, bool truth = true) {
  nsCOMPtr<nsISimpleEnumerator> sources;
  EXPECT_EQ(ds->GetSources(property, target, truth, getter_AddRefs(sources)), NS_OK);
  return Drain(sources);
}

// A literal's text, a resource's URI, an integer or a date, as text, for
// readable comparisons: "lit:..", "res:..", "int:..", "date:..".
inline std::string Describe(nsIRDFNode* node) {
  if (!node) return "null";
  // The kinds are tried in turn and the first interface the node answers to decides the prefix.
  nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(node);
  if (resource) {
    std::string uri;
    resource->GetValueUTF8(uri);
    return "res:" + uri;
  }
  nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(node);
  if (literal) {
    const char16_t* text = nullptr;
    literal->GetValueConst(&text);
    return "lit:" + NS_ConvertUTF16toUTF8(text);
  }
  nsCOMPtr<nsIRDFInt> integer = do_QueryInterface(node);
  if (integer) {
    std::int32_t value = 0;
    integer->GetValue(&value);
    return "int:" + std::to_string(value);
  }
  nsCOMPtr<nsIRDFDate> date = do_QueryInterface(node);
  if (date) {
    PRTime value = 0;
    date->GetValue(&value);
    // The raw PRTime count in microseconds, so no precision is lost: one second after the epoch
    // reads "date:1000000".
    return "date:" + std::to_string(value);
  }
  return "foreign";
}

inline std::vector<std::string> Describe(const std::vector<nsCOMPtr<nsIRDFNode>>& nodes) {
  std::vector<std::string> texts;
  for (const auto& node : nodes) texts.push_back(Describe(node));
  return texts;
}

// Writes down every notification as a line of text.
class RecordingObserver : public nsIRDFObserver {
 public:
  NS_DECL_ISUPPORTS

  nsresult OnAssert(nsIRDFDataSource* ds, nsIRDFResource* s, nsIRDFResource* p,
                    nsIRDFNode* t) override {
    // For example "assert res:urn:a res:urn:p#x int:1".
    return Note(ds, "assert " + Describe(s) + " " + Describe(p) + " " + Describe(t));
  }
  nsresult OnUnassert(nsIRDFDataSource* ds, nsIRDFResource* s, nsIRDFResource* p,
                      nsIRDFNode* t) override {
    return Note(ds, "unassert " + Describe(s) + " " + Describe(p) + " " + Describe(t));
  }
  nsresult OnChange(nsIRDFDataSource* ds, nsIRDFResource* s, nsIRDFResource* p, nsIRDFNode* o,
                    nsIRDFNode* n) override {
    // The old target stands before the new one.
    return Note(ds, "change " + Describe(s) + " " + Describe(p) + " " + Describe(o) + " " +
                        Describe(n));
  }
  nsresult OnMove(nsIRDFDataSource* ds, nsIRDFResource* o, nsIRDFResource* n, nsIRDFResource* p,
                  nsIRDFNode* t) override {
    return Note(ds, "move " + Describe(o) + " " + Describe(n) + " " + Describe(p) + " " +
                        Describe(t));
  }
  nsresult OnBeginUpdateBatch(nsIRDFDataSource* ds) override { return Note(ds, "begin"); }
  nsresult OnEndUpdateBatch(nsIRDFDataSource* ds) override { return Note(ds, "end"); }

  std::vector<std::string> mLines;        // the notifications heard, in order
  // Holds no reference, so compare it but don't call through it once the data source may be gone.
  nsIRDFDataSource* mLastSource = nullptr;  // the data source named by the last one
  // Called after each notification is written down (for removal tests).
  std::function<void()> mAfter;

 protected:
  // Not public, so an observer lives on the heap and goes away through Release; hold it in an
  // nsCOMPtr.
  virtual ~RecordingObserver() = default;

 private:
  // The line is stored before mAfter runs, so a callback that looks at mLines finds the current
  // notification at the back.
  nsresult Note(nsIRDFDataSource* ds, std::string line) {
    mLastSource = ds;
    mLines.push_back(std::move(line));
    if (mAfter) mAfter();
    return NS_OK;
  }
};

// One test program per file, so defining it here is fine.
NS_IMPL_ISUPPORTS(RecordingObserver, nsIRDFObserver)

#endif
