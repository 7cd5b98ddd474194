// Who may do what: the users the security file allows a right on a table or
// a column, for the catalog's privilege listings.
#include "storage/internal.h"
#include "storage/storage.h"

namespace storage {

Status ISAMGrantees(IsamSession* session, const char* right, const char* table, const char* column,
                    std::vector<CPermissionMgr::SGrantee>* out) {
  out->clear();
  if (session == nullptr || session->security == nullptr) return resources::ISAM_NOTLOGGEDIN;
  if (!session->security->Grantees(right, table, column, out)) {
    return Result(session, resources::ISAM_PERMSERROR);
  }
  return Result(session, 0);
}

}  // namespace storage
