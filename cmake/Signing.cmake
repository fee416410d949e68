# Code signing settings of the build.
#
# The tunnel helper gives its descriptor only to a main application whose
# signature chains to TARVO_TRUST_ANCHOR and names TARVO_MAIN_APP_IDENTIFIER
# and the team TARVO_SIGNING_TEAM. A deployment passes its own anchor,
# identifier and team (and a key to sign the sample application with, if it
# wants it signed). Without an anchor, the build makes development
# certificates in <build>/dev-certs (never commit them) and uses those.
# The anchor's certificate is built into the programs (TARVO_TRUST_ANCHOR_PEM):
# nothing reads the file once the build is done.

set(TARVO_TRUST_ANCHOR "" CACHE FILEPATH "PEM certificate every main application signature must chain to, built into the helper; empty: the development root made in the build tree")
set(TARVO_MAIN_APP_IDENTIFIER "org.tarvo.sample-app" CACHE STRING "The main application's signing identifier")
set(TARVO_SIGNING_TEAM "" CACHE STRING "The main application's signing team (the leaf certificate's OU)")
set(TARVO_SIGNING_KEY "" CACHE FILEPATH "Key the sample application is signed with")
set(TARVO_SIGNING_CERT "" CACHE FILEPATH "Certificate of that key")
set(TARVO_SIGNING_CHAIN "" CACHE FILEPATH "Certificates between that certificate and the anchor")

set(TARVO_DEV_CERTS_DIR ${CMAKE_BINARY_DIR}/dev-certs)
if(NOT TARVO_TRUST_ANCHOR)
  if(NOT EXISTS ${TARVO_DEV_CERTS_DIR}/leaf.pem)
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/make-dev-certs.sh ${TARVO_DEV_CERTS_DIR}
                    RESULT_VARIABLE made OUTPUT_QUIET)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "could not make development certificates in ${TARVO_DEV_CERTS_DIR}")
    endif()
  endif()
  # Normal variables: they stand in for the empty cache entries.
  set(TARVO_TRUST_ANCHOR ${TARVO_DEV_CERTS_DIR}/root.pem)
  set(TARVO_SIGNING_KEY ${TARVO_DEV_CERTS_DIR}/leaf.key)
  set(TARVO_SIGNING_CERT ${TARVO_DEV_CERTS_DIR}/leaf.pem)
  set(TARVO_SIGNING_CHAIN ${TARVO_DEV_CERTS_DIR}/chain.pem)
  if(NOT TARVO_SIGNING_TEAM)
    set(TARVO_SIGNING_TEAM TARVODEV01)
  endif()
endif()

# The first certificate of the anchor's file, built in. Only the certificate:
# a key kept in the same file stays out of the programs. A change of the
# file configures the build again.
if(NOT EXISTS "${TARVO_TRUST_ANCHOR}" OR IS_DIRECTORY "${TARVO_TRUST_ANCHOR}")
  message(FATAL_ERROR "TARVO_TRUST_ANCHOR: no file at '${TARVO_TRUST_ANCHOR}'")
endif()
file(READ "${TARVO_TRUST_ANCHOR}" anchor_file)
string(REGEX MATCH "-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n]+-----END CERTIFICATE-----"
       TARVO_TRUST_ANCHOR_PEM "${anchor_file}")
if(NOT TARVO_TRUST_ANCHOR_PEM)
  message(FATAL_ERROR "TARVO_TRUST_ANCHOR: no PEM certificate in '${TARVO_TRUST_ANCHOR}'")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARVO_TRUST_ANCHOR}")

# Both end up inside a quoted requirement text: keep them plain.
foreach(value TARVO_MAIN_APP_IDENTIFIER TARVO_SIGNING_TEAM)
  if(NOT ${value} MATCHES "^[A-Za-z0-9._-]+$")
    message(FATAL_ERROR "${value} must be letters, digits, '.', '_' or '-': '${${value}}'")
  endif()
endforeach()

# Signed by the store, or by a developer whose team is ours.
set(TARVO_MAIN_APP_REQUIREMENT
    "anchor apple generic and identifier \"${TARVO_MAIN_APP_IDENTIFIER}\" and (certificate leaf[field.1.2.840.113635.100.6.1.9] or certificate 1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = \"${TARVO_SIGNING_TEAM}\")")

# tarvo_sign_after_build(TARGET): signs the program with the build's key
# after every link, when the build has a key.
function(tarvo_sign_after_build target)
  if(NOT TARVO_SIGNING_KEY OR NOT TARVO_SIGNING_CERT)
    message(STATUS "${target} stays unsigned: no TARVO_SIGNING_KEY")
    return()
  endif()
  set(chain)
  if(TARVO_SIGNING_CHAIN)
    set(chain --chain ${TARVO_SIGNING_CHAIN})
  endif()
  add_dependencies(${target} codesign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:codesign> --sign --key ${TARVO_SIGNING_KEY} --cert ${TARVO_SIGNING_CERT} ${chain}
            --identifier ${TARVO_MAIN_APP_IDENTIFIER} $<TARGET_FILE:${target}>
    COMMENT "Signing ${target} as ${TARVO_MAIN_APP_IDENTIFIER}")
endfunction()
