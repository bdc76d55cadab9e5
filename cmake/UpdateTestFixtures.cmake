# The update tests' throw-away secrets, made once per build folder and never leaving it: a
# minisign key pair (update-test.pub, update-test.key) and a test CA (ca.pem) with a server
# certificate for 127.0.0.1 and localhost (server.pem, server.key).
#   zelmo_update_test_fixtures(<folder> <variable>)
# Sets <variable> to base64 of the public-key file, as the build setting ZELMO_UPDATE_PUBKEY takes it.
function(zelmo_update_test_fixtures folder variable)
  find_program(ZELMO_MINISIGN minisign REQUIRED)
  find_program(ZELMO_OPENSSL openssl REQUIRED)
  find_program(ZELMO_BASE64 base64 REQUIRED)
  file(MAKE_DIRECTORY "${folder}")

  function(zelmo_update_fixture_step what)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${folder}" RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "update test fixtures: ${what} failed:\n${out}")
    endif()
  endfunction()

  if(NOT EXISTS "${folder}/update-test.pub" OR NOT EXISTS "${folder}/update-test.key")
    zelmo_update_fixture_step("minisign key pair"
      "${ZELMO_MINISIGN}" -G -W -f -p "${folder}/update-test.pub" -s "${folder}/update-test.key")
  endif()
  if(NOT EXISTS "${folder}/server.pem" OR NOT EXISTS "${folder}/ca.pem")
    file(WRITE "${folder}/server.ext"
      "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n"
      "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    zelmo_update_fixture_step("test CA"
      "${ZELMO_OPENSSL}" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
      -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Zelmo POS update test CA"
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
    zelmo_update_fixture_step("server key"
      "${ZELMO_OPENSSL}" req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
      -keyout server.key -out server.csr -subj "/CN=127.0.0.1")
    zelmo_update_fixture_step("server certificate"
      "${ZELMO_OPENSSL}" x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
      -out server.pem -days 3650 -extfile server.ext)
  endif()
  execute_process(COMMAND "${ZELMO_BASE64}" -w0 "${folder}/update-test.pub"
                  OUTPUT_VARIABLE encoded RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "update test fixtures: could not encode the public key")
  endif()
  set(${variable} "${encoded}" PARENT_SCOPE)
endfunction()
