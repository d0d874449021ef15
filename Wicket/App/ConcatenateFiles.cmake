# cmake -DOUTPUT=<file> -DINPUTS=<a|b|...> -P ConcatenateFiles.cmake: writes the inputs one after
# another into OUTPUT (its folder made when missing).
string(REPLACE "|" ";" inputs "${INPUTS}")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${OUTPUT}.tmp" "")
foreach(input IN LISTS inputs)
  file(READ "${input}" text)
  file(APPEND "${OUTPUT}.tmp" "${text}\n")
endforeach()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
