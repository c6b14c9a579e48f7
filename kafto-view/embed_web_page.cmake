# SPDX-License-Identifier: MIT
# Builds the page that kafto-view --html writes out of the player in kafto-view/web, at build
# time, so that the installed kafto-view needs no data files: the style sheet goes inline,
# and the modules, in dependency order, become one inline module script: their import lines
# are dropped and "export " is taken off their declarations, which works because every
# module's top-level names are distinct. The page is cut where the animation's name and its
# base64 bytes go, and each part becomes a byte array in a generated header.
#
#   cmake -DWEB_DIR=kafto-view/web -DOUTPUT=web_page_parts.h -P embed_web_page.cmake

set(modules decoder.js playback.js screen.js changes.js player.js)
set(style_line "<link rel=\"stylesheet\" href=\"player.css\">")
set(script_line "<script type=\"module\" src=\"player.js\"></script>")

function(replace_once text from to result)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "index.html: '${from}' not found")
    endif()
    string(REPLACE "${from}" "${to}" replaced "${text}")
    set(${result} "${replaced}" PARENT_SCOPE)
endfunction()

set(bundle "")
foreach(module ${modules})
    file(READ "${WEB_DIR}/${module}" source)
    string(REGEX REPLACE "(^|\n)import [^\n]* from \"[^\n]*\";" "\\1" source "${source}")
    string(REGEX REPLACE "(^|\n)export " "\\1" source "${source}")
    if(source MATCHES "(^|\n)(import|export)[ {]")
        message(FATAL_ERROR "${module}: an import or export the page's bundle cannot take "
                            "(one import per line, and export only before a declaration)")
    endif()
    string(APPEND bundle "// ${module}\n${source}")
endforeach()
file(READ "${WEB_DIR}/player.css" style)
string(TOLOWER "${bundle}${style}" lower)
if(lower MATCHES "</(script|style)")
    message(FATAL_ERROR "kafto-view/web: a closing script or style tag inside the code")
endif()

# Where the page is cut: the animation's name and its base64 text go in place of these.
set(name_mark "@NAME@")
set(animation_mark "@ANIMATION@")
file(READ "${WEB_DIR}/index.html" page)
replace_once("${page}" "${style_line}" "<style>\n${style}</style>" page)
replace_once("${page}" "${script_line}"
             "<script type=\"application/octet-stream\" id=\"animation\" data-name=\"${name_mark}\">\n${animation_mark}</script>\n<script type=\"module\">\n${bundle}</script>"
             page)

string(LENGTH "${name_mark}" name_mark_length)
string(LENGTH "${animation_mark}" animation_mark_length)
string(FIND "${page}" "${name_mark}" name_at)
string(FIND "${page}" "${animation_mark}" animation_at)
string(SUBSTRING "${page}" 0 ${name_at} before_name)
math(EXPR after_name "${name_at} + ${name_mark_length}")
math(EXPR between_length "${animation_at} - ${after_name}")
string(SUBSTRING "${page}" ${after_name} ${between_length} before_animation)
math(EXPR after_animation_at "${animation_at} + ${animation_mark_length}")
string(SUBSTRING "${page}" ${after_animation_at} -1 after_animation)

set(header "// Generated from kafto-view/web by kafto-view/embed_web_page.cmake; do not edit.\n")
string(APPEND header "#pragma once\n\nnamespace kafto::view::web_page_parts {\n")
foreach(part before_name before_animation after_animation)
    string(HEX "${${part}}" hex)
    string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(([^,]*,){16})" "\\1\n" bytes "${bytes}")
    string(APPEND header "inline constexpr unsigned char ${part}[] = {\n${bytes}\n};\n")
endforeach()
string(APPEND header "} // namespace kafto::view::web_page_parts\n")
file(WRITE "${OUTPUT}.new" "${header}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
