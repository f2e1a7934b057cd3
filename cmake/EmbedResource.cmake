# mosaic_embed_resource(<target> <file> <symbol>)
# Links <file> into <target> as read-only bytes. Defines, with C linkage:
#   const unsigned char _binary_<symbol>_start[];  const unsigned char _binary_<symbol>_end[];
#   const unsigned long _binary_<symbol>_size;     (a variable holding the byte count)
# The size is a variable, not an absolute symbol, so it stays right in position-independent code.
function(mosaic_embed_resource target file symbol)
  get_filename_component(abs ${file} ABSOLUTE)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${asm}.in
"    .section .rodata.${symbol},\"a\"
    .global _binary_${symbol}_start
    .global _binary_${symbol}_end
    .global _binary_${symbol}_size
    .balign 16
_binary_${symbol}_start:
    .incbin \"${abs}\"
_binary_${symbol}_end:
    .byte 0
    .balign 8
_binary_${symbol}_size:
    .quad _binary_${symbol}_end - _binary_${symbol}_start
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${abs})
  target_sources(${target} PRIVATE ${asm})
endfunction()
