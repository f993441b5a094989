#pragma once

#include <string>

#include "order/cp950.h"

// The order details file of the two-line example order (poster.jpg 60 x 90 with
// 霧面, banner.tif 120 x 45 twice; remark 急件; 客戶甲 02-555-123 台北市; sent
// 5 March 2011 9:07:05 to 9:07:09), as the shop must receive it, code page 950.
inline std::string WorkedExampleOrderDetails() {
  // Written with middle dots for blanks, as the example is printed.
  const std::string dotted =
      "··檔名··························寬(cm)·高(cm)"
      "·紙質··············份數·才數··單價··總價··後加工··"
      "············\r\n"
      "1·poster."
      "jpg····················60·····90·····相紙冷裱··········1····6·····50····300···霧面··"
      "··············\r\n"
      "2·banner."
      "tif····················120····45·····相紙冷裱··········2····12····50····600·········"
      "··············\r\n"
      "備註:·急件\r\n"
      "客戶甲·02-555-123·台北市\r\n"
      "From·3/5/2011··9:7:5·to·3/5/2011··9:7:9\r\n";
  std::string utf8;
  for (std::size_t i = 0; i < dotted.size();) {
    if (dotted.compare(i, 2, "\xC2\xB7") == 0) {
      utf8 += ' ';
      i += 2;
    } else {
      utf8 += dotted[i++];
    }
  }
  return order::Utf8ToCp950(utf8);
}
