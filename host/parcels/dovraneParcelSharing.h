#ifndef DOVRANE_PARCEL_SHARING_H
#define DOVRANE_PARCEL_SHARING_H

#include <iosfwd>
#include <map>
#include <string>

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsError.h"

class DovraneNotificationHub;
class amIMetaInfo;
class amISharedFile;

// The parcel manager's tracker store (parctrack.rdf); null without a
// parcel manager. Main thread.
nsCOMPtr<amIMetaInfo> DovraneTrackerStore();

// What the servant may serve: the archive of every parcel this user sent
// that is still tracked and not expired, shared with the file service while
// the servant runs. A parcel stops being served when it expires (the
// tracker's notification) or is removed (the parcel manager stops sharing it
// itself; the review then forgets it too). Main thread.
class DovraneParcelSharing {
 public:
  explicit DovraneParcelSharing(DovraneNotificationHub& notifications);
  ~DovraneParcelSharing();  // Close
  DovraneParcelSharing(const DovraneParcelSharing&) = delete;
  DovraneParcelSharing& operator=(const DovraneParcelSharing&) = delete;

  // Shares every sent, unexpired parcel of the tracker store and starts
  // following the tracker's updates. A parcel whose archive is gone is
  // skipped with one line on `errors`.
  nsresult ShareAll(std::ostream& errors);
  // Shares one sent parcel (its URI and its archive).
  nsresult Share(const std::string& uri, const std::string& archivePath);
  // Stops serving everything this object shared and stops following.
  void Close();

  // The URI of the parcel whose archive is `shared` (the object the file
  // service keeps for it); empty when it is none this object shares.
  std::string ParcelOf(amISharedFile* shared) const;

  // How many parcels are shared now.
  std::size_t Count() const { return mShared.size(); }
  // Stops serving the parcels that expired or were removed since.
  void Review();

 private:
  DovraneNotificationHub& mNotifications;
  int mTicket = 0;  // the hub's ticket while following
  std::map<std::string, nsCOMPtr<amISharedFile>> mShared;  // by parcel URI
};

#endif
