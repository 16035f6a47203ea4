#ifndef DOVRANE_SEND_JOURNAL_H
#define DOVRANE_SEND_JOURNAL_H

#include <functional>
#include <iosfwd>
#include <string>

// The sends of a profile that are under way. A send notes its package
// folder (an empty file of the folder's name in <profile>/sending/) as soon
// as the packer has named it, and drops the note once the parcel is tracked
// or its folder is gone. A send that a crash cut short (a killed daemon, a
// power cut) leaves its note behind, and the next session that opens the
// profile removes that folder unless the tracker holds its parcel.
//
// Only noted folders are ever removed: an archive folder may be shared by
// several profiles (the default one is), and a package folder that this
// profile does not track may be another profile's parcel, or a send it is
// packing right now. A note is read only under the profile's lock, so no
// send of this profile can be under way then. Main thread.

// The journal's folder in a profile.
std::string DovraneSendJournalFolder(const std::string& profileDir);

// Notes a send's package folder. False when the note cannot be written
// (the send goes on; only a crash would leave its folder behind then).
bool DovraneNoteSend(const std::string& profileDir, const std::string& packageFolder);
// Drops a send's note: its parcel is tracked, or its folder removed.
void DovraneForgetSend(const std::string& profileDir, const std::string& packageFolder);

// Goes through the notes a crash left: a noted folder that is a package
// folder by name, directly in `archiveFolder` (no link), and that
// `isTracked` (given its path) does not claim is removed with everything in
// it. Every note is dropped then, except that of a folder that could not be
// removed (tried again next time). Answers how many folders were removed;
// says so in one line on `errors`, and one line per folder that could not
// be removed.
std::size_t DovraneSweepSendJournal(const std::string& profileDir,
                                    const std::string& archiveFolder,
                                    const std::function<bool(const std::string&)>& isTracked,
                                    std::ostream& errors);

// The same on a booted session: the parcel manager's archive folder, and
// the package folders of the parcels its tracker holds. Nothing is removed
// when the tracker cannot be read.
std::size_t DovraneSweepUnfinishedSends(const std::string& profileDir, std::ostream& errors);

#endif
