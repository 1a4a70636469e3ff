# Copies the page libraries and fonts from ui/node_modules into the build
# folder and writes their lines of the page table's manifest.
#   cmake -DNODE_MODULES=<ui/node_modules> -DOUT=<dir> -P vendor.cmake
# The three.js add-ons are laid out flat beside three.module.js, so their
# imports are rewritten to that folder.
cmake_minimum_required(VERSION 3.25)

set(copies
  "vendor/three/three.module.js|three/build/three.module.js"
  "vendor/three/three.core.js|three/build/three.core.js"
  "vendor/three/GLTFLoader.js|three/examples/jsm/loaders/GLTFLoader.js"
  "vendor/three/OrbitControls.js|three/examples/jsm/controls/OrbitControls.js"
  "vendor/three/SkeletonUtils.js|three/examples/jsm/utils/SkeletonUtils.js"
  "vendor/three/BufferGeometryUtils.js|three/examples/jsm/utils/BufferGeometryUtils.js"
  "vendor/three/LICENSE.three.txt|three/LICENSE"
  "vendor/livekit-client.umd.js|livekit-client/dist/livekit-client.umd.js"
  "vendor/livekit-client.LICENSE|livekit-client/LICENSE"
  "fonts/saira-stencil-700-latin.woff2|@fontsource/saira-stencil-one/files/saira-stencil-one-latin-400-normal.woff2"
  "fonts/saira-stencil-700-vietnamese.woff2|@fontsource/saira-stencil-one/files/saira-stencil-one-vietnamese-400-normal.woff2"
  "fonts/montserrat-vietnamese.woff2|@fontsource-variable/montserrat/files/montserrat-vietnamese-wght-normal.woff2"
  "fonts/montserrat-latin.woff2|@fontsource-variable/montserrat/files/montserrat-latin-wght-normal.woff2"
  "fonts/geologica-vietnamese.woff2|@fontsource-variable/geologica/files/geologica-vietnamese-wght-normal.woff2"
  "fonts/geologica-latin.woff2|@fontsource-variable/geologica/files/geologica-latin-wght-normal.woff2"
  "fonts/special-elite-latin.woff2|@fontsource/special-elite/files/special-elite-latin-400-normal.woff2"
  # Special Elite is published under the Apache License 2.0, not the OFL.
  "fonts/Apache-2.0.txt|@fontsource/special-elite/LICENSE"
)
set(licences
  "@fontsource/saira-stencil-one/LICENSE"
  "@fontsource-variable/montserrat/LICENSE"
  "@fontsource-variable/geologica/LICENSE"
)

if(NOT IS_DIRECTORY "${NODE_MODULES}")
  message(FATAL_ERROR "ui/node_modules is missing (${NODE_MODULES}): the page table takes its libraries and fonts "
                      "from there. Run scripts/setup (it runs `npm ci` in ui/) and build again.")
endif()

set(missing "")
foreach(pair IN LISTS copies)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 1 from)
  if(NOT EXISTS "${NODE_MODULES}/${from}")
    list(APPEND missing "${from}")
  endif()
endforeach()
foreach(from IN LISTS licences)
  if(NOT EXISTS "${NODE_MODULES}/${from}")
    list(APPEND missing "${from}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing_text)
  message(FATAL_ERROR "ui/node_modules lacks files the page table needs:\n  ${missing_text}\n"
                      "Run scripts/setup (it runs `npm ci` in ui/) and build again.")
endif()

set(manifest "")
foreach(pair IN LISTS copies)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 key)
  list(GET pair 1 from)
  set(to "${OUT}/${key}")
  get_filename_component(dir "${to}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  if(key MATCHES "\\.js$")
    file(READ "${NODE_MODULES}/${from}" text)
    string(REPLACE "from 'three';" "from './three.module.js';" text "${text}")
    string(REPLACE "'../utils/BufferGeometryUtils.js'" "'./BufferGeometryUtils.js'" text "${text}")
    string(REPLACE "'../utils/SkeletonUtils.js'" "'./SkeletonUtils.js'" text "${text}")
    # The source maps are not shipped.
    string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*\n?$" "\n" text "${text}")
    file(WRITE "${to}.part" "${text}")
    file(COPY_FILE "${to}.part" "${to}" ONLY_IF_DIFFERENT)
    file(REMOVE "${to}.part")
  else()
    file(COPY_FILE "${NODE_MODULES}/${from}" "${to}" ONLY_IF_DIFFERENT)
  endif()
  string(APPEND manifest "/${key}\t${to}\n")
endforeach()

set(ofl "")
foreach(from IN LISTS licences)
  file(READ "${NODE_MODULES}/${from}" text)
  string(APPEND ofl "${text}\n")
endforeach()
file(WRITE "${OUT}/fonts/OFL.txt.part" "${ofl}")
file(COPY_FILE "${OUT}/fonts/OFL.txt.part" "${OUT}/fonts/OFL.txt" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}/fonts/OFL.txt.part")
string(APPEND manifest "/fonts/OFL.txt\t${OUT}/fonts/OFL.txt\n")

file(WRITE "${OUT}/vendor.manifest" "${manifest}")
