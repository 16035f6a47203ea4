/*
 * Stores statements of source, property, target and truth value, comparing nodes by pointer. A
 * small graph is a flat vector searched from end to end; once it would outgrow kFlatLimit,
 * BuildIndexes moves everything into two hash tables, mSubjects by source and mObjects by target,
 * and mIndexed tells every operation which shape to use. In the indexed shape the forward side
 * owns the node references, while the reverse side holds bare pointers and a copy of the truth
 * value, so both sides must change together. Nothing is locked here.
 */
#include "platform/rdf/internal/nsRDFGraph.h"

#include <algorithm>

// Matches whatever the truth value, since a statement is identified by its three nodes alone. The
// pointer leads into mFlat and is good only until that vector next changes.
nsRDFGraph::FlatStatement* nsRDFGraph::FindFlat(nsIRDFResource* source, nsIRDFResource* property,
                                                nsIRDFNode* target) {
  for (FlatStatement& statement : mFlat) {
    if (statement.mSource == source && statement.mProperty == property &&
        statement.mTarget == target) {
      return &statement;
    }
  }
  return nullptr;
}

// Fills a separate graph first and swaps its tables in afterwards, so mFlat stays whole until
// every statement is indexed. Setting mIndexed on the local graph beforehand makes its Reserve
// size the hash tables instead of coming back here.
void nsRDFGraph::BuildIndexes() {
  nsRDFGraph indexed;
  indexed.mIndexed = true;
  indexed.Reserve(mFlat.size());
  for (const FlatStatement& statement : mFlat) {
    indexed.IndexedAdd(statement.mSource, statement.mProperty, statement.mTarget,
                       statement.mTruth);
  }
  // The indexes hold their own references now; the flat ones go.
  std::vector<FlatStatement> flat = std::move(mFlat);
  mFlat = {};
  mSubjects.swap(indexed.mSubjects);
  mObjects.swap(indexed.mObjects);
  mIndexed = true;
  // The tables now belong to this graph, whose own mStatements already counted these statements
  // and so stays as it is.
  indexed.mStatements = 0;
  for (const FlatStatement& statement : flat) {
    statement.mTarget->Release();
    statement.mProperty->Release();
    statement.mSource->Release();
  }
}

// A triple is held once: adding it again either changes nothing or flips its truth value, and
// takes no references.
nsRDFGraph::AddResult nsRDFGraph::Add(nsIRDFResource* source, nsIRDFResource* property,
                                      nsIRDFNode* target, bool truth) {
  if (!mIndexed) {
    if (FlatStatement* statement = FindFlat(source, property, target)) {
      if (statement->mTruth == truth) return AddResult::kUnchanged;
      statement->mTruth = truth;
      return AddResult::kTruthChanged;
    }
    // With kFlatLimit statements held, the next new one triggers the switch; a repeated one was
    // answered above and does not.
    if (mFlat.size() < kFlatLimit) {
      // Stored before the AddRefs, so a failed allocation leaves no reference behind.
      mFlat.push_back(FlatStatement{source, property, target, truth});
      source->AddRef();
      property->AddRef();
      target->AddRef();
      ++mStatements;
      return AddResult::kAdded;
    }
    BuildIndexes();
  }
  return IndexedAdd(source, property, target, truth);
}

// Takes one reference per source record, one per property group and one per arc. Two statements
// (A, p, x) and (A, p, y) therefore hold A once, p once, and x and y once each.
nsRDFGraph::AddResult nsRDFGraph::IndexedAdd(nsIRDFResource* source, nsIRDFResource* property,
                                             nsIRDFNode* target, bool truth) {
  auto [subject, newSubject] = mSubjects.try_emplace(source);
  if (newSubject) source->AddRef();
  ForwardGroup* group = subject->second.Find(property);
  if (!group) {
    group = &subject->second.Add(ForwardGroup{property, {}});
    property->AddRef();
  }
  if (Arc* arc = group->mArcs.Find(target)) {
    if (arc->mTruth == truth) return AddResult::kUnchanged;
    arc->mTruth = truth;
    // The reverse arc is used without a null check, because each forward arc has its counterpart
    // in mObjects.
    FindReverse(target, property, source)->mTruth = truth;
    return AddResult::kTruthChanged;
  }
  group->mArcs.Add(Arc{target, truth});
  target->AddRef();
  ObjectRecord& object = mObjects[target];
  ReverseGroup* reverse = object.Find(property);
  if (!reverse) reverse = &object.Add(ReverseGroup{property, {}});
  // No AddRef on this side: the forward entries keep all three nodes alive for as long as the
  // reverse entry exists.
  reverse->mSources.Add(ReverseArc{source, truth});
  ++mStatements;
  return AddResult::kAdded;
}

// Returns false, with nothing changed, when the statement is not held.
bool nsRDFGraph::Remove(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target) {
  if (!mIndexed) {
    FlatStatement* statement = FindFlat(source, property, target);
    if (!statement) return false;
    // Copied because erase moves the later statements down, after which the pointer no longer
    // leads to this one.
    FlatStatement dropped = *statement;
    mFlat.erase(mFlat.begin() + (statement - mFlat.data()));
    --mStatements;
    // Released last: the caller's pointers may be the graph's only holds.
    dropped.mTarget->Release();
    dropped.mProperty->Release();
    dropped.mSource->Release();
    return true;
  }
  return IndexedRemove(source, property, target);
}

// Undoes IndexedAdd: the arc always goes, the property group goes with its last arc, and the
// source record with its last group. Removing (A, p, x) while (A, p, y) remains releases x alone;
// removing (A, p, y) next releases y, p and A.
bool nsRDFGraph::IndexedRemove(nsIRDFResource* source, nsIRDFResource* property,
                               nsIRDFNode* target) {
  auto subject = mSubjects.find(source);
  if (subject == mSubjects.end()) return false;
  ForwardGroup* group = subject->second.Find(property);
  if (!group) return false;
  Arc* arc = group->mArcs.Find(target);
  if (!arc) return false;

  // Must come before target is released, since mObjects keys on the bare pointer.
  RemoveReverse(target, property, source);
  group->mArcs.Remove(arc);
  --mStatements;
  // Released last: the caller's pointers may be the graph's only holds.
  nsIRDFResource* droppedProperty = nullptr;
  nsIRDFResource* droppedSource = nullptr;
  if (group->mArcs.empty()) {
    // Read before the group is removed, as the group holds the pointer; the same goes for the
    // source key below.
    droppedProperty = group->mProperty;
    subject->second.Remove(group);
    if (subject->second.empty()) {
      droppedSource = subject->first;
      mSubjects.erase(subject);
    }
  }
  target->Release();
  if (droppedProperty) droppedProperty->Release();
  if (droppedSource) droppedSource->Release();
  return true;
}

// Changes the property of a statement that the caller knows is present, relabelling in place where
// it can and otherwise adding and removing. from and to must differ, because the last step removes
// whatever is stored under from.
nsRDFGraph::AddResult nsRDFGraph::Move(nsIRDFResource* source, nsIRDFResource* from,
                                       nsIRDFResource* to, nsIRDFNode* target) {
  if (!mIndexed) {
    FlatStatement* moved = FindFlat(source, from, target);
    if (moved && !FindFlat(source, to, target)) {
      // In place: the statement keeps its position, nothing is allocated.
      to->AddRef();
      moved->mProperty = to;
      moved->mTruth = true;
      from->Release();  // the caller holds it: it names the statement
      return AddResult::kAdded;
    }
  }
  // For a flat graph both tables are empty, so these lookups fail and control reaches the Add and
  // Remove below.
  auto subject = mSubjects.find(source);
  auto object = mObjects.find(target);
  if (subject != mSubjects.end() && object != mObjects.end()) {
    SubjectRecord& forward = subject->second;
    ObjectRecord& reverse = object->second;
    ForwardGroup* fromGroup = forward.Find(from);
    ReverseGroup* fromReverse = reverse.Find(from);
    // Relabelling affects a whole group, so both groups must hold this statement alone and neither
    // record may already have a group for the new property. If B also has from pointing at this
    // target, the reverse group has two sources and the slower path is taken.
    if (fromGroup && fromReverse && fromGroup->mArcs.size() == 1 &&
        fromGroup->mArcs.begin()->mTarget == target && fromReverse->mSources.size() == 1 &&
        fromReverse->mSources.begin()->mSource == source && !forward.Find(to) &&
        !reverse.Find(to)) {
      to->AddRef();
      fromGroup->mProperty = to;
      // The old property is passed along because the group already carries the new one.
      forward.Rekeyed(fromGroup, from);
      fromReverse->mProperty = to;
      reverse.Rekeyed(fromReverse, from);
      from->Release();  // the caller holds it: it names the statement
      return AddResult::kAdded;
    }
  }
  // Added first: running out of memory leaves the statement where it was.
  AddResult added = Add(source, to, target, true);
  // If the statement already existed under the new property, Add reported kUnchanged or
  // kTruthChanged, and this leaves just that one.
  Remove(source, from, target);
  return added;
}

// truth may be null when the caller only asks whether the statement exists; it is left untouched
// when the result is false.
bool nsRDFGraph::Find(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target,
                      bool* truth) const {
  if (!mIndexed) {
    const FlatStatement* statement = FindFlat(source, property, target);
    if (!statement) return false;
    if (truth) *truth = statement->mTruth;
    return true;
  }
  const ForwardGroup* group = FindGroup(source, property);
  if (!group) return false;
  const Arc* arc = group->mArcs.Find(target);
  if (!arc) return false;
  if (truth) *truth = arc->mTruth;
  return true;
}

bool nsRDFGraph::HasArcOut(nsIRDFResource* source, nsIRDFResource* property) const {
  if (!mIndexed) {
    for (const FlatStatement& statement : mFlat) {
      if (statement.mSource == source && statement.mProperty == property) return true;
    }
    return false;
  }
  // A group is removed with its last arc, so its presence proves that a statement exists, of
  // either truth value.
  return FindGroup(source, property) != nullptr;
}

bool nsRDFGraph::HasArcIn(nsIRDFNode* target, nsIRDFResource* property) const {
  if (!mIndexed) {
    for (const FlatStatement& statement : mFlat) {
      if (statement.mTarget == target && statement.mProperty == property) return true;
    }
    return false;
  }
  auto object = mObjects.find(target);
  return object != mObjects.end() && object->second.Find(property) != nullptr;
}

bool nsRDFGraph::HasSource(nsIRDFResource* source) const {
  if (!mIndexed) {
    for (const FlatStatement& statement : mFlat) {
      if (statement.mSource == source) return true;
    }
    return false;
  }
  return mSubjects.count(source) != 0;
}

std::size_t nsRDFGraph::SourceCount() const {
  if (mIndexed) return mSubjects.size();
  std::size_t count = 0;
  // A source counts at its first statement only: sources A, B, A give 2.
  for (std::size_t i = 0; i < mFlat.size(); ++i) count += FirstOfSource(i) ? 1 : 0;
  return count;
}

// statements is the number expected on top of those held. When the total would pass kFlatLimit,
// the graph is indexed at once rather than partway through the additions.
void nsRDFGraph::Reserve(std::size_t statements) {
  if (!mIndexed) {
    if (mStatements + statements <= kFlatLimit) {
      // A guess from the size of a file: a little room to spare.
      mFlat.reserve(std::min(kFlatLimit, mStatements + statements + statements / 2));
      return;
    }
    BuildIndexes();
  }
  // Shaped like the stores we keep: a few statements per source, most
  // targets shared by few statements.
  mSubjects.reserve(mSubjects.size() + statements / 4);
  // For 1000 expected statements this makes room for 250 more sources and 750 more targets.
  mObjects.reserve(mObjects.size() + statements * 3 / 4);
}

// Leaves mIndexed alone, so a graph that has been indexed stays so when refilled.
void nsRDFGraph::Clear() {
  // Take the tables first: releasing a node must not find them half torn.
  auto subjects = std::move(mSubjects);
  auto flat = std::move(mFlat);
  // A moved-from table has unspecified content, so it is emptied explicitly.
  mSubjects.clear();
  mObjects.clear();
  mFlat = {};
  mStatements = 0;
  for (const FlatStatement& statement : flat) {
    statement.mTarget->Release();
    statement.mProperty->Release();
    statement.mSource->Release();
  }
  for (auto& [source, record] : subjects) {
    // Mirrors the references IndexedAdd took; mObjects owned none and needed no releases.
    for (ForwardGroup& group : record) {
      for (Arc& arc : group.mArcs) arc.mTarget->Release();
      group.mProperty->Release();
    }
    source->Release();
  }
}

nsRDFGraph::ReverseArc* nsRDFGraph::FindReverse(nsIRDFNode* target, nsIRDFResource* property,
                                                nsIRDFResource* source) {
  auto object = mObjects.find(target);
  if (object == mObjects.end()) return nullptr;
  ReverseGroup* group = object->second.Find(property);
  return group ? group->mSources.Find(source) : nullptr;
}

void nsRDFGraph::RemoveReverse(nsIRDFNode* target, nsIRDFResource* property,
                               nsIRDFResource* source) {
  auto object = mObjects.find(target);
  if (object == mObjects.end()) return;
  ReverseGroup* group = object->second.Find(property);
  if (!group) return;
  if (ReverseArc* arc = group->mSources.Find(source)) group->mSources.Remove(arc);
  // Empty groups and records must not linger, because HasArcIn takes a group's presence as its
  // answer.
  if (group->mSources.empty()) {
    object->second.Remove(group);
    if (object->second.empty()) mObjects.erase(object);
  }
}
