# Checks that window_symbols.txt (LIST) names exactly the GTK, GDK, WebKitGTK,
# JavaScriptCore and libsoup functions that the product's code (FILES, joined
# with "|") calls: a name missing would fail the link, a name too many would
# keep a function reachable that only tests use. Writes STAMP when they agree.
file(STRINGS ${LIST} listed REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
string(REPLACE "|" ";" files "${FILES}")
execute_process(COMMAND ${NM} -u -P ${files} OUTPUT_VARIABLE undefined RESULTS_VARIABLE status)
foreach(code ${status})
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${NM} failed on the product's objects")
  endif()
endforeach()
string(REGEX MATCHALL "(^|\n)(gtk|gdk|webkit|jsc|soup)_[A-Za-z0-9_]* U" found "${undefined}")
set(called "")
foreach(line ${found})
  string(STRIP "${line}" line)
  string(REGEX REPLACE " U$" "" name "${line}")
  list(APPEND called ${name})
endforeach()
list(REMOVE_DUPLICATES called)
set(unused ${listed})
list(REMOVE_ITEM unused ${called})
set(missing ${called})
list(REMOVE_ITEM missing ${listed})
if(unused OR missing)
  list(JOIN unused " " unused_text)
  list(JOIN missing " " missing_text)
  message(FATAL_ERROR "window_symbols.txt does not match the product's calls.\n"
                      "  listed but not called by the product: ${unused_text}\n"
                      "  called but not listed: ${missing_text}")
endif()
file(TOUCH ${STAMP})
