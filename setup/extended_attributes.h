#pragma once
// The extended attributes of a file (its ACL among them) carried over to the
// file that replaces it. Linux (extended_attributes_linux.cpp).

#include <string>

namespace quillvane {

// Gives the open file `to` exactly the extended attributes of the open file
// `from`, ACLs included (system.posix_acl_access): any `to` has that `from`
// has not are removed. Empty when done, or a phrase saying what could not be
// given ("cannot give it the ACL (Operation not permitted)").
std::string copy_extended_attributes(int from, int to);

}  // namespace quillvane
