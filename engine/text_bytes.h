// The conversions between texts and the bytes of names live with the transfer session, which
// turns texts into the bytes of FTP paths too (transfer/text_bytes.h).
#pragma once

#include "transfer/text_bytes.h"
