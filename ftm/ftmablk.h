// The actions of the data transfer regime (ftmablk.cpp) and of cancel
// (ftmacan.cpp) that the state tables name.
#pragma once

#include <cstdint>

void ftfwrq();
void ftfrdq();
void ftprdq();
void ftpwrq();
void ftfsnq();
void ftpfcq();
void ftpndq();
void ftpnsq();
void ftpxsq();
void ftpfdq();
void ftpdeq();
void ftfreq();
void ftfteq();
void ftpteq();
void ftftes();
void ftptes();
void ftfryq();
void ftfcnq();
void ftpcnq();
void ftccnq();
void ftpcns();
void ftfcns();
void ftkfcq();
void ftkfdq();

// Whether the sender's window of unconfirmed checkpoints is full, so that
// the user's F-SEND waits for the peer's synchronization confirmation.
struct ftctx;
bool ftsndfull(const ftctx* c);

// FADU identities of the open file, which the open regime's actions and the
// data transfer regime's share: the identity octets of a single name, a
// name list, a number and none; whether the identity may be used for the
// actions; the identity the user gives as the PDU's element (its node
// names consumed), 0 when it does not encode.
struct bcb;
inline constexpr std::uint8_t IDSINGLE = 0x30, IDLIST = 0x40, IDNUMBER = 0x50, IDNONE = 0x80;
int fadumay(std::uint8_t ident, std::uint8_t actions);
int faduelem(std::uint8_t ident, std::int32_t number, bcb** names, bcb** elem);
