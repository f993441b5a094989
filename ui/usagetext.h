#pragma once

// The 使用說明 tab's text as the shop's build gives it (SHOP_TEXTS), UTF-8;
// null when the build gives none and the form's own text stays.
const char* ShopUsageText();
