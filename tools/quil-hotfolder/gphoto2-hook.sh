#!/bin/sh
# A gphoto2 hook that hands each photo gphoto2 has downloaded to the station, as the capture
# application does, for a camera tethered without quil-hotfolder:
#
#   gphoto2 --capture-tethered --filename "$HOME/Tethered/%Y%m%d-%H%M%S-%n.%C" \
#           --hook-script /usr/share/quil-rizudezivi/examples/gphoto2-hook.sh
#
# gphoto2 runs it with ACTION=download and ARGUMENT set to the file once the file is whole.
# QUIL_NOTIFY names the quil-notify to use (default: the one on the PATH).
[ "$ACTION" = download ] || exit 0
path=$(realpath -- "$ARGUMENT") || exit 1
case $path in
*.jpg | *.JPG | *.jpeg | *.JPEG) ;;
*) exit 0 ;;
esac
# Letters, digits and "-" only: the station keeps such an identifier whole, and it begins the
# name of the guest's package. The nanoseconds keep two photos of one second apart.
id=gp-$(date +%Y%m%d-%H%M%S-%N)
json_path=$(printf '%s' "$path" | sed 's/\\/\\\\/g; s/"/\\"/g')
exec "${QUIL_NOTIFY:-quil-notify}" post quilEmailerNotification \
  "{\"senderApp\":\"QUIL-X Share.app\",\"customerIDNumber\":\"$id\",\"imageFilePath\":\"$json_path\"}"
