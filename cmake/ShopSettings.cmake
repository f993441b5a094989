# The shop's build settings: their checks, and the shop's price list and texts
# turned into C++ headers. The top CMakeLists.txt calls shop_settings(); so do
# the tests in tests/shop/, which configure a small project with this module.
#
# Every check stops the configure with a message that names the setting (and,
# for a file, its line) and says what is expected.

# The fifteen finishing options' captions, in option order (order/tables.cpp):
# the keys of the hints in a SHOP_TEXTS file.
set(SHOP_FINISHING_CAPTIONS
    霧面 亮面 裱雙面 貼合成板 貼卡紙 加腳架 室內布條 室外布條 打洞 加鋁框 加塑膠框 車繩子
    加塑膠掛軸 加鋁掛軸 正面背膠)
# The limits of the price list (order/tables.h): sixteen records of a 20-byte,
# NUL-padded code page 950 name and a 32-bit price.
set(SHOP_MAX_MATERIALS 16)
set(SHOP_MAX_NAME_BYTES 19)

find_program(SHOP_ICONV iconv DOC "iconv (Debian: libc-bin), for the shop's texts in code page 950")

# FTP_HOST: a host name, an IPv4 address or an IPv6 address (with or without
# brackets); no scheme, user, path or port.
function(shop_check_host host)
  set(what "FTP_HOST is \"${host}\"")
  if(host STREQUAL "")
    message(FATAL_ERROR "${what}: give the FTP server's host name or address.")
  elseif(host MATCHES "://")
    message(FATAL_ERROR "${what}: give the host name alone, without a scheme "
                        "(e.g. ftp.example.tw, not ftp://ftp.example.tw).")
  elseif(host MATCHES "/")
    message(FATAL_ERROR "${what}: give the host name alone, without a path.")
  elseif(host MATCHES "@")
    message(FATAL_ERROR "${what}: give the host name alone; the account is FTP_USER.")
  elseif(host MATCHES "^\\[?[0-9A-Fa-f]*:[0-9A-Fa-f]*:[0-9A-Fa-f:.]*\\]?$")
    # IPv6: brackets only as a pair; at most one "::".
    if((host MATCHES "^\\[" AND NOT host MATCHES "\\]$") OR (host MATCHES "\\]$" AND NOT host MATCHES "^\\[")
       OR host MATCHES "::.*::" OR host MATCHES ":::")
      message(FATAL_ERROR "${what}: not an IPv6 address.")
    endif()
  elseif(host MATCHES ":")
    message(FATAL_ERROR "${what}: give the host name alone; the port is FTP_PORT.")
  elseif(host MATCHES "^[0-9.]+$")
    if(NOT host MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
      message(FATAL_ERROR "${what}: not an IPv4 address (four numbers from 0 to 255, e.g. 192.0.2.10).")
    endif()
    set(parts ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    foreach(part IN LISTS parts)
      if(part GREATER 255 OR part MATCHES "^0[0-9]")
        message(FATAL_ERROR "${what}: not an IPv4 address (four numbers from 0 to 255, e.g. 192.0.2.10).")
      endif()
    endforeach()
  else()
    string(LENGTH "${host}" length)
    set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
    if(length GREATER 253 OR NOT host MATCHES "^${label}(\\.${label})*\\.?$")
      message(FATAL_ERROR "${what}: not a host name (letters, digits and hyphens, in parts "
                          "separated by dots, e.g. ftp.example.tw).")
    endif()
    string(REPLACE "." ";" labels "${host}")
    foreach(part IN LISTS labels)
      string(LENGTH "${part}" part_length)
      if(part_length GREATER 63)
        message(FATAL_ERROR "${what}: the part \"${part}\" is longer than 63 characters.")
      endif()
    endforeach()
  endif()
endfunction()

# FTP_PORT: a whole number from 1 to 65535, written without leading zeros.
function(shop_check_port port)
  if(NOT port MATCHES "^[1-9][0-9]*$" OR port GREATER 65535)
    message(FATAL_ERROR "FTP_PORT is \"${port}\": it must be a whole number from 1 to 65535 (e.g. 21).")
  endif()
endfunction()

# SHOP_ID: empty (the program's own identity) or a reverse domain name in
# lower case, such as tw.example.bigprint: it names the Debian package, so
# only what a package name and an application id both allow.
function(shop_check_id id)
  string(LENGTH "${id}" length)
  if(NOT id STREQUAL "" AND (NOT id MATCHES "^[a-z][a-z0-9]*(\\.[a-z][a-z0-9]*)+$" OR length GREATER 100))
    message(FATAL_ERROR "SHOP_ID is \"${id}\": it must be your domain name backwards and a name "
                        "for the program, in lower-case letters and digits, parts separated by "
                        "dots, each starting with a letter (e.g. tw.example.bigprint).")
  endif()
endfunction()

function(shop_check_email email)
  if(NOT email MATCHES "^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
    message(FATAL_ERROR "SHOP_EMAIL is \"${email}\": give the e-mail address customers and "
                        "package tools reach you at (e.g. service@example.tw).")
  endif()
endfunction()

# SHOP_BRAND goes into the package's Maintainer field as its name.
function(shop_check_brand brand)
  if(brand STREQUAL "" OR brand MATCHES "[<>\n\r]")
    message(FATAL_ERROR "SHOP_BRAND is \"${brand}\": give your shop's name, on one line, "
                        "without < or >.")
  endif()
endfunction()

# ONLINE_OUTPUT_VERSION: digits first, then digits, letters and . + ~ (what a
# Debian upstream version and the installer's name both allow).
function(shop_check_version version)
  if(NOT version MATCHES "^[0-9][0-9A-Za-z.+~]*$")
    message(FATAL_ERROR "ONLINE_OUTPUT_VERSION is \"${version}\": it must start with a digit and "
                        "hold only digits, letters and . + ~ (e.g. 1.0.1).")
  endif()
endfunction()

# `text` in code page 950, as C++ string literal contents (every byte an
# escape, so no following character can join one). Stops the configure with
# `where` named when the text is no UTF-8 or holds a character code page 950
# cannot hold. `bytes_var` receives the number of bytes.
function(shop_cp950_literal out_var bytes_var text scratch where)
  if(NOT SHOP_ICONV)
    message(FATAL_ERROR "iconv is missing (Debian: libc-bin): it puts the shop's texts into code page 950.")
  endif()
  file(WRITE "${scratch}/text.utf8" "${text}")
  execute_process(COMMAND "${SHOP_ICONV}" -f UTF-8 -t CP950 INPUT_FILE "${scratch}/text.utf8"
                  OUTPUT_FILE "${scratch}/text.cp950" RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    execute_process(COMMAND "${SHOP_ICONV}" -f UTF-8 -t UTF-16LE INPUT_FILE "${scratch}/text.utf8"
                    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE not_utf8)
    if(not_utf8)
      message(FATAL_ERROR "${where}: \"${text}\" is not UTF-8 text; save the file as UTF-8.")
    endif()
    message(FATAL_ERROR "${where}: \"${text}\" holds a character that Big5 (code page 950) "
                        "cannot hold; customers' order files are Big5.")
  endif()
  file(READ "${scratch}/text.cp950" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  string(REGEX REPLACE "(..)" "\\\\x\\1" literal "${hex}")
  set(${out_var} "${literal}" PARENT_SCOPE)
  set(${bytes_var} ${bytes} PARENT_SCOPE)
endfunction()

# The lines of `text` as variables prefix_1, prefix_2, ... in the caller and
# their number as prefix_count (a last line break ends the last line; CR
# before LF dropped), so that no character of a line (; [ ] \) is taken for
# CMake list syntax.
function(shop_split_lines text prefix)
  set(count 0)
  while(NOT text STREQUAL "")
    math(EXPR count "${count} + 1")
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      set(line "${text}")
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${end} line)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${text}" ${end} -1 text)
    endif()
    string(REGEX REPLACE "\r$" "" line "${line}")
    set(${prefix}_${count} "${line}" PARENT_SCOPE)
  endwhile()
  set(${prefix}_count ${count} PARENT_SCOPE)
endfunction()

# The text of the file `file` (a leading UTF-8 byte order mark dropped);
# stops with `where` named when it is no file.
function(shop_read_file out_var file where)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "${where} is not a file.")
  endif()
  file(READ "${file}" bom LIMIT 3 HEX)
  if(bom STREQUAL "efbbbf")
    file(READ "${file}" content OFFSET 3)
  else()
    file(READ "${file}" content)
  endif()
  set(${out_var} "${content}" PARENT_SCOPE)
endfunction()

# Writes `content` to `path` unless the file holds it already (so that what
# includes it is not rebuilt for nothing).
function(shop_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

# SHOP_PRICES: one material per line, "name<TAB>price"; blank lines and lines
# starting with # are skipped. Writes shopprices.h into `out_dir` (without
# definitions when no file is given: the program's own table) and sets
# SHOP_MATERIAL_ROWS in the caller to the materials as Markdown table rows
# ("| name | price |"), for the customer guide; empty without a file.
function(shop_generate_prices file out_dir)
  set(header "// Generated by CMake from SHOP_PRICES; not tracked.\n")
  set(rows "")
  if(NOT file STREQUAL "")
    set(where_file "SHOP_PRICES \"${file}\"")
    shop_read_file(content "${file}" "${where_file}")
    shop_split_lines("${content}" line)
    set(records "")
    set(count 0)
    set(names "\n")
    set(number 0)
    while(number LESS line_count)
      math(EXPR number "${number} + 1")
      set(text "${line_${number}}")
      set(where "${where_file}, line ${number}")
      if(text MATCHES "^[ \t]*$" OR text MATCHES "^#")
        continue()
      endif()
      if(NOT text MATCHES "^([^\t]*)\t([^\t]*)$")
        message(FATAL_ERROR "${where}: \"${text}\" is not a material name, a TAB and its price per 才.")
      endif()
      string(STRIP "${CMAKE_MATCH_1}" name)
      string(STRIP "${CMAKE_MATCH_2}" price)
      if(name STREQUAL "")
        message(FATAL_ERROR "${where}: the material has no name.")
      endif()
      if(NOT price MATCHES "^[0-9]+$")
        message(FATAL_ERROR "${where}: the price of \"${name}\" is \"${price}\"; it must be a "
                            "whole number of 元 per 才 (e.g. 50).")
      endif()
      string(REGEX REPLACE "^0+([0-9])" "\\1" price "${price}")
      string(LENGTH "${price}" digits)
      if(digits GREATER 10 OR (digits EQUAL 10 AND price STRGREATER "2147483647"))
        message(FATAL_ERROR "${where}: the price of \"${name}\" is ${price}; it must be at most 2147483647.")
      endif()
      string(FIND "${names}" "\n${name}\n" twice)
      if(NOT twice EQUAL -1)
        message(FATAL_ERROR "${where}: \"${name}\" is listed twice.")
      endif()
      math(EXPR count "${count} + 1")
      if(count GREATER SHOP_MAX_MATERIALS)
        message(FATAL_ERROR "${where}: more than ${SHOP_MAX_MATERIALS} materials; the material "
                            "chooser holds at most ${SHOP_MAX_MATERIALS}.")
      endif()
      shop_cp950_literal(literal bytes "${name}" "${out_dir}" "${where}")
      if(bytes GREATER SHOP_MAX_NAME_BYTES)
        message(FATAL_ERROR "${where}: \"${name}\" takes ${bytes} bytes in Big5 (code page 950); "
                            "a material name takes at most ${SHOP_MAX_NAME_BYTES} (a Chinese "
                            "character 2, a letter or digit 1).")
      endif()
      if(count EQUAL 1)
        string(APPEND header "// A new line's material and price: the first of the list.\n"
                             "#define SHOP_DEFAULT_MATERIAL \"${literal}\"\n"
                             "#define SHOP_DEFAULT_UNIT_PRICE \"${price}\"\n")
      endif()
      string(APPEND records "  {\"${literal}\", ${price}},  \\\n")
      string(APPEND names "${name}\n")
      string(REPLACE "|" "\\|" cell "${name}")
      string(APPEND rows "| ${cell} | ${price} |\n")
    endwhile()
    if(count EQUAL 0)
      message(FATAL_ERROR "${where_file} lists no material (one a line: name, TAB, price per 才).")
    endif()
    string(APPEND header "// The shop's ${count} materials (code page 950) in the chooser's order.\n"
                         "#define SHOP_MATERIAL_RECORDS \\\n${records}\n")
    file(REMOVE "${out_dir}/text.utf8" "${out_dir}/text.cp950")
  endif()
  shop_write_if_changed("${out_dir}/shopprices.h" "${header}")
  set(SHOP_MATERIAL_ROWS "${rows}" PARENT_SCOPE)
endfunction()

# `text` as the contents of a C++ string literal (UTF-8 bytes as they are).
function(shop_c_literal out_var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# SHOP_TEXTS: up to two sections, each replacing the program's own texts:
#   [後加工]    then "caption<TAB>hint" lines: the finishing boxes' hints (a box
#               not listed has none); blank lines and # lines are skipped;
#   [使用說明]  then the 使用說明 tab's text: every following line as it is.
# Blank lines and # lines may stand before the first section. Writes
# shoptexts.h into `out_dir` (without definitions for a section not given:
# the program's own texts) and sets SHOP_HINT_ROWS in the caller to the
# shop's hints as Markdown table rows ("| caption | hint |"), for the guide,
# and SHOP_HAS_HINTS to whether the file has a [後加工] section.
function(shop_generate_texts file out_dir)
  set(header "// Generated by CMake from SHOP_TEXTS; not tracked.\n")
  set(rows "")
  set(has_hints FALSE)
  if(NOT file STREQUAL "")
    set(where_file "SHOP_TEXTS \"${file}\"")
    shop_read_file(content "${file}" "${where_file}")
    shop_split_lines("${content}" line)
    set(section "")
    set(has_hints FALSE)
    set(has_usage FALSE)
    set(usage_first 0)
    foreach(k RANGE 0 14)
      set(hint_${k} "")
    endforeach()
    set(seen "\n")
    set(number 0)
    while(number LESS line_count)
      math(EXPR number "${number} + 1")
      if(has_usage)
        break()  # the rest of the file is the usage text
      endif()
      set(text "${line_${number}}")
      set(where "${where_file}, line ${number}")
      string(STRIP "${text}" stripped)
      if(stripped STREQUAL "[後加工]")
        if(has_hints)
          message(FATAL_ERROR "${where}: a second [後加工] section.")
        endif()
        set(section "後加工")
        set(has_hints TRUE)
        continue()
      elseif(stripped STREQUAL "[使用說明]")
        set(has_usage TRUE)
        math(EXPR usage_first "${number} + 1")
        continue()
      elseif(stripped STREQUAL "" OR text MATCHES "^#")
        continue()
      elseif(NOT section STREQUAL "後加工")
        message(FATAL_ERROR "${where}: \"${text}\" stands outside a section; the file holds a "
                            "[後加工] section (caption, TAB, hint) and a [使用說明] section (the text).")
      endif()
      if(NOT text MATCHES "^([^\t]*)\t([^\t]*)$")
        message(FATAL_ERROR "${where}: \"${text}\" is not a finishing box's caption, a TAB and its hint.")
      endif()
      string(STRIP "${CMAKE_MATCH_1}" caption)
      string(STRIP "${CMAKE_MATCH_2}" hint)
      list(FIND SHOP_FINISHING_CAPTIONS "${caption}" k)
      if(k EQUAL -1)
        string(REPLACE ";" " " captions "${SHOP_FINISHING_CAPTIONS}")
        message(FATAL_ERROR "${where}: \"${caption}\" is not a finishing box; the boxes are ${captions}.")
      endif()
      string(FIND "${seen}" "\n${caption}\n" twice)
      if(NOT twice EQUAL -1)
        message(FATAL_ERROR "${where}: \"${caption}\" is listed twice.")
      endif()
      string(APPEND seen "${caption}\n")
      shop_cp950_literal(literal bytes "${hint}" "${out_dir}" "${where}")
      set(hint_${k} "${literal}")
      if(NOT hint STREQUAL "")
        string(REPLACE "|" "\\|" cell "${hint}")
        string(APPEND rows "| ${caption} | ${cell} |\n")
      endif()
    endwhile()
    if(NOT has_hints AND NOT has_usage)
      message(FATAL_ERROR "${where_file} has neither a [後加工] nor a [使用說明] section.")
    endif()
    if(has_hints)
      string(APPEND header "// The finishing boxes' hints, code page 950, in option order.\n"
                           "#define SHOP_FINISHING_HINTS 1\n")
      foreach(k RANGE 0 14)
        string(APPEND header "#define SHOP_HINT_${k} \"${hint_${k}}\"\n")
      endforeach()
    endif()
    if(has_usage)
      execute_process(COMMAND "${SHOP_ICONV}" -f UTF-8 -t UTF-16LE INPUT_FILE "${file}"
                      OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE not_utf8)
      if(not_utf8)
        message(FATAL_ERROR "${where_file} is not UTF-8 text; save the file as UTF-8.")
      endif()
      string(APPEND header "// The 使用說明 tab's text, UTF-8, one line of it a line here.\n"
                           "#define SHOP_USAGE_TEXT \\\n  \"\"")
      set(number ${usage_first})
      while(NOT number GREATER line_count)
        shop_c_literal(literal "${line_${number}}")
        if(number LESS line_count)
          string(APPEND literal "\\n")
        endif()
        string(APPEND header " \\\n  \"${literal}\"")
        math(EXPR number "${number} + 1")
      endwhile()
      string(APPEND header "\n")
    endif()
    file(REMOVE "${out_dir}/text.utf8" "${out_dir}/text.cp950")
  endif()
  shop_write_if_changed("${out_dir}/shoptexts.h" "${header}")
  set(SHOP_HINT_ROWS "${rows}" PARENT_SCOPE)
  set(SHOP_HAS_HINTS ${has_hints} PARENT_SCOPE)
endfunction()

# Checks every setting and writes the headers of the shop's price list and
# texts into `out_dir`. Reads the settings from the caller's variables.
macro(shop_settings out_dir)
  file(MAKE_DIRECTORY "${out_dir}")
  shop_check_brand("${SHOP_BRAND}")
  shop_check_host("${FTP_HOST}")
  shop_check_port("${FTP_PORT}")
  shop_check_id("${SHOP_ID}")
  shop_check_email("${SHOP_EMAIL}")
  shop_check_version("${ONLINE_OUTPUT_VERSION}")
  shop_generate_prices("${SHOP_PRICES}" "${out_dir}")
  shop_generate_texts("${SHOP_TEXTS}" "${out_dir}")
endmacro()
