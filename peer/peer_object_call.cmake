# The peer object's call-protocol operations (peer_object_call.cc) join the peer object
# once its header declares them: the peer object derives from CallPeer then.
if(TARGET quorvale_peer_object)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/peer_object.h)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/peer_object.h _peer_object_header)
  if(_peer_object_header MATCHES "public CallPeer")
    target_sources(quorvale_peer_object PRIVATE ${CMAKE_CURRENT_LIST_DIR}/peer_object_call.cc)
    target_link_libraries(quorvale_peer_object PUBLIC quorvale_call_protocol quorvale_display)
  endif()
endif()
