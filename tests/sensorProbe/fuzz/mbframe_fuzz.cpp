// libFuzzer target of the reply check: any bytes against a request built from
// the first bytes of the input. Never reads past the frame; what it takes is
// the request's own answer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mbframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  uint8_t request[mbframe::kRequestSize];
  uint8_t function = (data[1] & 1) ? 0x06 : 0x03;
  mbframe::buildRequest(request, data[0], function, static_cast<uint16_t>(data[2] << 8 | data[3]),
                        static_cast<uint16_t>(data[4] << 8 | data[5]));
  // An exact-size copy, so a read past the frame is caught.
  std::vector<uint8_t> frame(data + 6, data + size);
  size_t pduLen = 0;
  mbframe::Reply r = mbframe::checkReply(request, frame.data(), frame.size(), &pduLen);
  if (r == mbframe::Reply::Valid || r == mbframe::Reply::Exception) {
    if (pduLen + 3 != frame.size() || frame[0] != request[0]) abort();
    if (mbframe::crc16(frame.data(), frame.size()) != 0) abort();  // a frame with its CRC leaves 0
    if (r == mbframe::Reply::Valid && function == 0x03 && frame[2] != 2 * (data[4] << 8 | data[5])) abort();
  }
  return 0;
}
