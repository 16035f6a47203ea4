/*
 * Turns the status of a failed download into a sentence for the recipient and a flag saying
 * whether trying again can help. A status that carries an HTTP code is sorted by that code in a
 * helper; other statuses are matched one by one in a switch. Each call builds its result from its
 * arguments alone and changes nothing else. The flag is true for conditions that may pass, such as
 * a busy or silent servant, and false where the same answer or slip would fail again.
 */
#include "host/output/dovraneDownloadFailure.h"

#include "siblings/pickup/amPickupFailures.h"

namespace {

// The tests run from single codes to whole ranges, and the first match returns. 429 and 416 must
// stand before the 4xx test, which would mark them as not worth retrying; 503 stands before the
// 5xx test to keep its own wording.
DovraneDownloadFailure HttpFailure(long status) {
  const std::string code = "HTTP " + std::to_string(status);
  if (status == 503 || status == 429) {
    return {"the sender's servant is busy (" + code +
                ": it serves as many recipients as it can at a time)",
            true};
  }
  if (status >= 300 && status < 400) {
    return {"the sender's servant sent the download elsewhere (a redirect, " + code +
                "), which a servant never does; it was not followed",
            false};
  }
  if (status == 416) {
    // Also what the restart of a download whose every byte had arrived
    // meets: such a download is not to be given up.
    return {"the sender's servant has none of the part of the parcel that was asked for (" +
                code + ")",
            true};
  }
  if (status >= 500 && status < 600) {
    return {"the sender's servant failed on its side (" + code + ")", true};
  }
  if (status >= 400 && status < 500) {
    return {"the sender's servant refused the download (" + code + ")", false};
  }
  // Left for codes outside 300 to 599: a 204, for example, passes every test above and ends here.
  return {"the sender's servant gave an answer that no servant gives (" + code + ")", false};
}

}  // namespace

DovraneDownloadFailure DovraneDescribeUnreachableSender(const std::string& tried) {
  return {"the sender cannot be reached from your network (" +
              (tried.empty() ? std::string("none of its servant's addresses answered")
                             : "tried " + tried + "; none answered") +
              "): its dovrane serve may not be running, or its router lets nothing in from "
              "outside (see whether serve says it is reachable from the internet)",
          true};
}

DovraneDownloadFailure DovraneDescribeDownloadFailure(nsresult status, const std::string& tried) {
  // Zero means that the status carries no HTTP code; any other value is settled here, before the
  // switch.
  if (const long http = amPickupHttpStatusOf(status)) return HttpFailure(http);
  switch (status) {
    case AM_PICKUP_ERROR_UNREACHABLE:
      return DovraneDescribeUnreachableSender(tried);
    case NS_ERROR_FILE_NOT_FOUND:
      return {
          "the sender's servant does not offer this parcel (it was removed or has expired); "
          "ask its sender to send it again",
          false};
    case NS_ERROR_CONNECTION_REFUSED:
      return {"the sender's servant is not running (the connection was refused)", true};
    case NS_ERROR_NET_TIMEOUT:
      return {"the sender's servant did not answer in time", true};
    // Gets the same words and retry flag as a 503 received directly, so the recipient sees one
    // message for a busy servant however it was noticed.
    case NS_ERROR_SERVANT_BUSY:
      // The channel has waited as the servant asked, over every connection.
      return HttpFailure(503);
    case NS_ERROR_NET_RESET:
      return {"the connection to the sender's servant broke off", true};
    case NS_ERROR_OUT_OF_MEMORY:
      return {"this machine ran out of memory during the download", true};
    case NS_ERROR_UNKNOWN_HOST:
      return {
          "the slip's location names no sender's servant (the slip is damaged); ask its "
          "sender for the slip again",
          false};
    case NS_ERROR_MALFORMED_URI:
      return {
          "the slip's parcel address cannot be fetched (a name in it holds characters that "
          "no request may carry)",
          false};
    case AM_ERROR_SERVANT_KEY_MISMATCH:
      return {
          "what answers at the slip's address is not the sender's servant: it shows another "
          "key than the slip names, so the connection was refused before anything was asked "
          "or taken; someone may be intercepting it: check the slip with its sender",
          false};
    case AM_PICKUP_ERROR_NOT_TLS:
      return {
          "what answers at the slip's address is not the sender's servant (it does not speak "
          "TLS); ask its sender whether the servant's address has changed",
          false};
    case AM_PICKUP_ERROR_NOT_HTTP:
      return {"the sender's servant sent bytes that are no HTTP answer; nothing of them was kept",
              false};
    case AM_PICKUP_ERROR_HUGE_HEADER:
      return {
          "the sender's servant sent an answer whose head is far too large to read; nothing "
          "of it was kept",
          false};
    case AM_PICKUP_ERROR_OTHER_RANGE:
      return {
          "the sender's servant sent another part of the parcel than was asked for; nothing "
          "of it was kept",
          false};
    case AM_PICKUP_ERROR_TOO_MUCH:
      return {
          "the sender's servant sent more than the parcel holds; what came beyond it was not "
          "taken",
          false};
    case AM_PICKUP_ERROR_NO_LENGTH:
      return {"the sender's servant did not say how large the parcel is; nothing of it was kept",
              false};
    // Differs from the next case in timing: here the file was already shorter than the slip says,
    // there it changed while being fetched. Neither is retryable, since the slip no longer matches
    // the file.
    case AM_PICKUP_ERROR_SHORT_FILE:
      return {
          "the sender's servant holds a shorter file than the slip names (the parcel changed "
          "after its slip was written); ask its sender for a new slip",
          false};
    case AM_PICKUP_ERROR_FILE_CHANGED:
      return {
          "the parcel's file changed on the sender's side during the download; ask its "
          "sender for a new slip",
          false};
    case AM_PICKUP_ERROR_ENCODED:
      return {
          "the sender's servant sent the parcel encoded (compressed), not as its own bytes; "
          "nothing of it was kept",
          false};
    default:
      // An unlisted status is shown by its error name and marked retryable, so a new code that a
      // retry cannot cure needs a case of its own above.
      return {std::string("the download failed (") + NS_ErrorName(status) + ")", true};
  }
}
