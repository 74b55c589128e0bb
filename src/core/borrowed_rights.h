// borrowed_rights: the refusal to run setuid or setgid.
#pragma once

// RefuseBorrowedRights: ends with status 1, saying so, when the program
// runs with rights the user lacks (real and effective user or group
// differ: setuid or setgid), before it opens or reads anything: with them
// any file would be played out or any folder written, and the port is
// reached by its group instead.
void RefuseBorrowedRights();
