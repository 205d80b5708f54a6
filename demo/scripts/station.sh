# The demo station's steps, sourced by scripts/demo (which sets top, dir, size, virtual,
# air_wav, minutes, rehearse, rate and from, and bin once the programs are built).

# The programs the station cannot do without, and those it needs to play its programme.
required_programs=(st_supervisor st_ah_mm st_Logging marvane-library yaroctl marvane-station)
playout_programs=(st_ah_ctrl st_announcer)

build_release() {
  local build="$top/build/release" targets=("${required_programs[@]}" media_codecs)
  export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
  echo "demo: building the release tree in $build"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  local program
  for program in "${playout_programs[@]}"; do
    if cmake --build "$build" --target help | grep -q "^$program:"; then targets+=("$program"); fi
  done
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" | grep -v '^\[' || true
  [ "${PIPESTATUS[0]}" -eq 0 ] || die "the build failed"
}

programs_check() {
  local program missing=()
  for program in "${required_programs[@]}"; do [ -x "$bin/$program" ] || missing+=("$program"); done
  [ ${#missing[@]} -eq 0 ] || die "missing in $bin: ${missing[*]} (run scripts/demo without --no-build)"
  local tool
  for tool in sox soxi espeak-ng ffmpeg flock; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps installs it)"
  done
  playout=1
  for program in "${playout_programs[@]}"; do
    if [ ! -x "$bin/$program" ]; then
      echo "demo: $program is not built yet; the station starts without it and plays nothing to air" >&2
      playout=0
    fi
  done
  export PATH="$bin:$PATH" MARVANE_STATION_TOOL="$bin/marvane-station"
}

# The station's own runtime instance and registry, named after its directory, so that the
# demo never meets another station of the same user.
station_environment() {
  export YARO_INSTANCE="demo-$(printf '%s' "$dir" | cksum | cut -d' ' -f1)"
  export YARO_REGISTRY="$dir/registry"
}

yaro_path() { printf 'C::%s' "${1#/}"; }

# Groups: name, medium, folder. Media carry the handler's files; every group has its own.
groups=("Gold|GOLD|gold" "Current|CURRENT|current" "Recurrent|RECURRENT|recurrent" "FailSafe|FAILSAFE|failsafe"
        "IDs|IDS|ids" "Jingles|JINGLES|jingles" "Commercials|ADS|ads" "Voice|VOICE|voice")

write_station_config() {
  local cfg="$dir/CartInfo/station.cfg" entry name medium folder
  {
    printf 'Marvane ASC V1.0 SYSTEM\n\n'
    printf 'TYPE DFLT\nHAND {STDMM_AH}\n_END\n\n'
    for entry in "${groups[@]}"; do
      IFS='|' read -r name medium folder <<<"$entry"
      printf 'TYPE GRUP\nNAME 0x101 {%s}{}{}\nAH__NAME {STDMM_AH}\nAH__MEDA {%s}\n_END\n\n' "$name" "$medium"
    done
    printf 'TYPE GRUP\nNAME 0x205 {SHIFTS}{%s/}{}\n_END\n\n' "$(yaro_path "$dir/shifts")"
    printf 'TYPE HAND\nNAME 0x0 {STDMM_AH}\n'
    for entry in "${groups[@]}"; do
      IFS='|' read -r name medium folder <<<"$entry"
      printf 'MEDA 0x1 {%s}{%s/}{}\n' "$medium" "$(yaro_path "$dir/audio/$folder")"
    done
    printf '_END\n'
  } >"$cfg"
}

# The scan sets each cart's volume so that it plays at the station's loudness target: -23 LUFS,
# the broadcast target (EBU R128), which leaves the headroom overlapping segues need under a true
# peak of -1 dBTP.
demo_loudness_lufs=-23
write_loudness_setting() {
  printf 'Marvane ASC V1.0 MANAGER\n\nTYPE LOUD\nTARG %s\n_END\n' "$demo_loudness_lufs" >"$dir/Manager.cfg"
}

# ah_mm.cfg in the directory $1: the media, and the cards for mode $2: alsa (the system's
# devices first, the virtual card when none opens), virtual, or rehearsal (the virtual card
# with its silence log, and the air WAV when $3 names one).
write_handler_config() {
  local into=$1 mode=$2 wav=${3:-} entry name medium folder
  {
    # The bus limiter only ever turns the air down (a gain of at most 1.0): the carts' volumes
    # already put them at the loudness target, and a limiter free to raise quiet air by up to
    # three times, as it is by default, makes the air hot and drives segues into clipping.
    printf 'LIMT 0x1 1.0 0.100 0.010\nRATE 48000\n'
    for entry in "${groups[@]}"; do
      IFS='|' read -r name medium folder <<<"$entry"
      printf 'MEDA 0x1 {%s}{%s/}{}{#}\n' "$medium" "$(yaro_path "$dir/audio/$folder")"
    done
    case "$mode" in
      alsa) printf 'OUTP 1024 4\n' ;;
      virtual) printf 'OUTP 1024 4\nCARD 0x110 1 {Marvane Virtual Play}\n' ;;
      # The virtual card plays at the clock's pace: its queue holds about 150 ms of wall time
      # (rate x 7200 frames), so a busy machine does not starve the air of a fast rehearsal.
      rehearsal) printf 'OUTP 4096 %d\nCARD 0x110 1 {Marvane Virtual Play}\nVSIL 2000 {%s}\n' \
                   "$(( (rate * 7200 + 4095) / 4096 < 16 ? 16 : (rate * 7200 + 4095) / 4096 > 64 ? 64 : (rate * 7200 + 4095) / 4096 ))" \
                   "$(yaro_path "$into/silence.log")" ;;
    esac
    if [ -n "$wav" ]; then printf 'VAIR {%s}\n' "$(yaro_path "$wav")"; fi
  } >"$into/ah_mm.cfg"
}

# MARVANE3.cfg in the directory $1; with $2 = on-air or rehearsal, its run lines start the
# station's tasks. On air the announcer starts with fail-safe off: the runner joins the current
# hour's programme first and then switches it on. A rehearsal starts before its first hour,
# with fail-safe on, and the announcer loads that hour's shift itself.
write_startup_script() {
  local into=$1 mode=${2:-setup}
  {
    printf 'Marvane ASC V1.0 SYSTEM\n\nTYPE CLI:\n'
    printf 'assign SHIFTS_LOG: "%s/"\n' "$(yaro_path "$into/PlayLogs")"
    if [ "$mode" != setup ]; then
      printf 'run st_ah_mm\nrun st_Logging\n'
      if [ "$playout" = 1 ]; then
        printf 'run st_ah_ctrl\nrun st_announcer%s\n' "$([ "$mode" = rehearsal ] && echo ' FAILSAFE=ON')"
      fi
    fi
    printf '_END\n'
  } >"$into/MARVANE3.cfg"
  mkdir -p "$into/PlayLogs" "$into/logs"
}

# A supervisor for the library tools: the running station's when it runs, else one started
# for the while (the station directory locked meanwhile).
setup_supervisor_up() {
  own_supervisor=""
  if yaroctl ports 2>/dev/null | grep -q '^Marvane Supervisor '; then return; fi
  exec 9>"$dir/.running"
  flock -n 9 || die "the station in $dir is already running in another instance"
  write_startup_script "$dir" setup
  (cd "$dir" && exec st_supervisor) >>"$dir/logs/setup.log" 2>&1 9>&- &
  own_supervisor=$!
  local i
  for (( i = 0; i < 150; i++ )); do
    if yaroctl ports 2>/dev/null | grep -q '^Marvane Supervisor '; then return; fi
    kill -0 "$own_supervisor" 2>/dev/null || die "the supervisor did not start; see $dir/logs/setup.log"
    sleep 0.2
  done
  die "the supervisor did not answer; see $dir/logs/setup.log"
}

setup_supervisor_down() {
  [ -n "$own_supervisor" ] || return 0
  yaroctl request "Marvane Supervisor" CMD_QUIT --timeout 10000 >/dev/null 2>&1 || true
  wait "$own_supervisor" || true
  own_supervisor=""
  exec 9>&-
}

station_make() {
  # Only a directory of the demo's own is ever cleared: a half-made station (stopped while its
  # library was being made) is made again; any other directory with files in it is refused.
  if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && [ ! -f "$dir/.demo-station" ]; then
    die "$dir is not empty and holds no demo station; choose another directory with --dir"
  fi
  echo "demo: making the demo station in $dir"
  mkdir -p "$dir"
  touch "$dir/.demo-station"
  rm -rf "$dir/audio" "$dir/CartInfo" "$dir/shifts" "$dir/registry"
  mkdir -p "$dir/audio" "$dir/CartInfo/ShiftCFG" "$dir/shifts" "$dir/logs"
  write_station_config
  write_handler_config "$dir" virtual

  local plan="$dir/logs/library.plan" started=$SECONDS
  "$top/demo/scripts/library-plan" "$dir/audio" "$size" >"$plan"
  echo "demo: making $(wc -l <"$plan") carts with sox and espeak-ng on $(nproc) cores"
  tr '\n' '\0' <"$plan" | xargs -0 -P "$(nproc)" -n 1 "$top/demo/scripts/make-cart-audio" ||
    die "making the library's audio failed"
  echo "demo: audio made in $(( SECONDS - started )) s"

  # Songs per hour: eighty minutes of the library's average song, so the clock overfills
  # even when a daypart's songs run short, and the next hour's timed station ID fades what
  # still plays.
  local average
  average=$(awk -F'\t' '$1 == "song" { s += $8; n++ } END { print (n ? int(s / n) : 180) }' "$plan")
  "$top/demo/scripts/shift-config" $(( (4800 - 360) / average + 1 )) >"$dir/CartInfo/ShiftCFG/SHIFT.cfg"

  write_loudness_setting
  setup_supervisor_up
  local entry name medium folder
  for entry in "${groups[@]}"; do
    IFS='|' read -r name medium folder <<<"$entry"
    marvane-library scan --group "$name" --media "$medium" >"$dir/logs/scan-$folder.txt" ||
      die "scanning $name failed; see $dir/logs/scan-$folder.txt"
    echo "demo: $(tail -n 1 "$dir/logs/scan-$folder.txt") ($name)"
  done
  # Energies for the clocks' day-parting rules; the tags carry the song types.
  local kind f2 f3 id f5 f6 f7 f8 f9 energy group
  while IFS=$'\t' read -r kind f2 f3 id f5 f6 f7 f8 f9 energy; do
    [ "$kind" = song ] || continue
    case "$id" in GLD*) group=Gold ;; CUR*) group=Current ;; REC*) group=Recurrent ;; *) group=FailSafe ;; esac
    yaroctl cart-set "$id" "$group" 7 "$energy" >/dev/null || die "cannot set the energy of $id"
  done <"$plan"
  setup_supervisor_down
  touch "$dir/.made"
}

# Days as YYYY-MM-DD, an offset in days from $1 (YYYY-MM-DD).
day_after() { date -d "$1 + $2 day" +%F; }

# Creates the shifts missing from the current hour to the end of tomorrow (and to the end of
# a rehearsal of $1 hours), and checks them all into Marvane:Shift.errs.
station_top_up() {
  local hours=${1:-} start end
  start=$(date +%s)
  if [ -n "$hours" ]; then
    start=$(rehearsal_start_epoch)
    end=$(( start + hours * 3600 ))
  else
    end=$(date -d "$(day_after "$(date +%F)" 2) 00:00" +%s)
  fi
  local tomorrow_end
  tomorrow_end=$(date -d "$(day_after "$(date +%F)" 2) 00:00" +%s)
  (( end > tomorrow_end )) || end=$tomorrow_end

  setup_supervisor_up
  # A complete pass of the index first, so that the scheduler sees every cart of the library.
  yaroctl request "Marvane Supervisor" SV_READ_CONFIG_FILE --timeout 120000 >/dev/null ||
    die "the supervisor did not re-read its configuration"
  local at=$(( $(date +%s) / 3600 * 3600 )) created=0 day hour name
  for (( ; at < end; at += 3600 )); do
    day=$(date -d "@$at" +%F) hour=$(date -d "@$at" +%-H)
    name="$(date -d "@$at" +%y-%m-%d_%H).sft"
    [ -f "$dir/shifts/$name" ] && continue
    marvane-library create-shift --from "$day" --hours "$hour" >>"$dir/logs/shifts.txt" ||
      echo "demo: creating the shift of $day $hour:00 had failures; see $dir/logs/shifts.txt" >&2
    created=$(( created + 1 ))
  done
  [ "$created" -eq 0 ] || echo "demo: $created shifts created"

  # The check of a day covers 22:00 of that day to 04:00 two days on; from the day before the
  # first hour to the day of the last.
  local check append=() status=0
  check=$(date -d "@$(( start - 22 * 3600 ))" +%F)
  : >"$dir/logs/shift-check.txt"
  while (( $(date -d "$check 22:00" +%s) < end )); do
    marvane-library check-shift --day "$check" --mode will-play "${append[@]}" >>"$dir/logs/shift-check.txt" ||
      status=$?
    [ "$status" -le 3 ] || die "the shift check failed; see $dir/logs/shift-check.txt"
    append=(--append)
    check=$(day_after "$check" 1)
  done
  echo "demo: shift check: $(grep -c ' ---- Dead Air Found' "$dir/Shift.errs" 2>/dev/null || true) gaps foreseen," \
       "$(grep -c 'NonPlayable' "$dir/Shift.errs" 2>/dev/null || true) carts without audio (Shift.errs)"
  setup_supervisor_down
}

# A station on air holds the lock on its directory's .running file (marvane-station takes it).
station_on_air_refuse() {
  [ -f "$dir/.running" ] || return 0
  flock -n "$dir/.running" true || die "the station in $dir is already on air; nothing was changed"
}

station_on_air() {
  local mode=alsa
  if [ "$virtual" = 1 ]; then mode=virtual
  elif ! grep -q '[0-9] \[' /proc/asound/cards 2>/dev/null; then
    echo "demo: no sound card found; the station plays to the virtual card (follow it here," \
         "or record it with --air-wav FILE)"
    mode=virtual
  fi
  write_handler_config "$dir" "$mode" "$air_wav"
  write_startup_script "$dir" on-air
  local run=(marvane-station run --dir "$dir")
  if [ "$playout" = 1 ]; then run+=(--join); fi
  if [ -n "$air_wav" ]; then run+=(--minutes "${minutes:-10}"); elif [ -n "$minutes" ]; then run+=(--minutes "$minutes"); fi
  echo "demo: the station in $dir goes on air; its tasks' lines go to $dir/logs/station.log"
  if [ "$stream" = 1 ]; then
    stream_start
    # The server ends with the station, however the station ends.
    trap stream_stop EXIT
    "${run[@]}"
    return
  fi
  exec "${run[@]}"
}

# A free TCP port of 127.0.0.1 from 8000 on.
free_local_port() {
  local port
  for port in $(seq 8000 8999); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  die "no free port for the stream server"
}

# The demo's own Icecast server on 127.0.0.1 (configuration in $dir/icecast, private to its
# owner; a source password made for each run), and a stream card sending the air to it in MP3.
stream_start() {
  command -v icecast2 >/dev/null || die "icecast2 is missing (scripts/install-deps installs it)"
  local port password folder="$dir/icecast" security="<security><chroot>0</chroot></security>"
  port=$(free_local_port)
  password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  mkdir -p "$folder" "$dir/logs"
  # icecast2 refuses to run as root: it is told to give root up for nobody.
  if [ "$(id -u)" = 0 ]; then
    security="<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>"
  fi
  (umask 077; cat >"$folder/icecast.xml" <<XML
<icecast>
  <location>Marvane demo</location><admin>demo@localhost</admin>
  <limits><clients>20</clients><sources>4</sources><burst-size>65536</burst-size></limits>
  <authentication><source-password>$password</source-password><admin-user>admin</admin-user><admin-password>$password-admin</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <mount type="default"><mp3-metadata-interval>8192</mp3-metadata-interval></mount>
  <paths><basedir>$folder</basedir><logdir>$folder</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>-</accesslog><errorlog>-</errorlog><loglevel>2</loglevel></logging>
  $security
</icecast>
XML
  )
  (umask 077; printf 'PASS {Demo Stream}{%s}\n' "$password" >"$dir/ah_mm.pass")
  printf 'CARD 0x110 1 {Demo Stream}\nSTRM {Demo Stream}{127.0.0.1} %d {/demo.mp3} MP3 128 {Marvane Demo}\n' "$port" \
    >>"$dir/ah_mm.cfg"
  icecast2 -c "$folder/icecast.xml" >>"$dir/logs/icecast.log" 2>&1 &
  stream_server=$!
  local tries
  for tries in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    kill -0 "$stream_server" 2>/dev/null || die "icecast2 did not start; see $dir/logs/icecast.log"
    sleep 0.1
  done
  echo "demo: streaming the air; listeners open http://127.0.0.1:$port/demo.mp3"
}

stream_stop() {
  if [ -n "${stream_server:-}" ]; then
    kill "$stream_server" 2>/dev/null || true
    wait "$stream_server" 2>/dev/null || true
    stream_server=""
  fi
}

# The first hour of a rehearsal: --from, else the next full hour.
rehearsal_start_epoch() {
  if [ -n "$from" ]; then date -d "${from}:00" +%s || die "--from names no hour"
  else echo $(( ($(date +%s) / 3600 + 1) * 3600 ))
  fi
}

# Plays the hours on a copy of the station (its own instance, registry, play logs and
# database, the same audio and shifts), then reports the dead air heard.
rehearsal_run() {
  local start copy="$dir/rehearsal"
  start=$(rehearsal_start_epoch)
  exec 8>"$dir/.rehearsing"
  flock -n 8 || die "a rehearsal of the station in $dir is already running"
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -a "$dir/CartInfo" "$copy/CartInfo"
  write_handler_config "$copy" rehearsal "$air_wav"
  write_startup_script "$copy" rehearsal
  cp "$dir/Shift.errs" "$copy/Shift.errs" 2>/dev/null || : >"$copy/Shift.errs"
  # The station starts six minutes and five seconds of the wall clock ahead of the first hour,
  # with fail-safe on: the announcer then loads the first hour's shift itself at hh:55, as it
  # loads every shift on air, and its timed station ID starts the hour; --minutes cuts the
  # rehearsal short.
  local first_hour lead=$(( 360 + rate * 5 )) length=$(( rehearse * 60 ))
  if [ -n "$minutes" ] && (( minutes < length )); then length=$minutes; fi
  first_hour=$(date -d "@$start" '+%F %H:%M:%S')
  echo "demo: rehearsing $length minutes from $first_hour at $rate times the speed of the clock"
  (
    export YARO_INSTANCE="$YARO_INSTANCE-rehearsal" YARO_REGISTRY="$copy/registry"
    marvane-station run --dir "$copy" --rate "$rate" --start "$(date -d "@$(( start - lead ))" '+%F %H:%M:%S')" \
      --minutes $(( length + lead / 60 + 1 ))
  ) || die "the rehearsal station did not run to its end; see $copy/logs/station.log"
  echo
  marvane-station dead-air --silence-log "$copy/silence.log" --from "$first_hour" \
    --hours "$(awk -v m="$length" 'BEGIN { printf "%.4f", m / 60 }')" --shift-errs "$copy/Shift.errs"
}

service_unit_path() { echo "${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/marvane-demo.service"; }

service_install() {
  command -v systemctl >/dev/null || die "systemctl is not installed; the station cannot run as a service here"
  systemctl --user show-environment >/dev/null 2>&1 ||
    die "no systemd user manager answers for $(id -un) (log in through a systemd session first)"
  [ -x "${MARVANE_BIN:-$top/build/release/bin}/marvane-station" ] || die "run scripts/demo once before installing the service"
  local unit
  unit=$(service_unit_path)
  mkdir -p "$(dirname "$unit")"
  # SIGTERM reaches the runner alone, which stops the station in order through the supervisor.
  cat >"$unit" <<EOF
[Unit]
Description=Marvane demo station ($dir)
After=sound.target

[Service]
Type=simple
Environment="MARVANE_DEMO_DIR=$dir"
ExecStart="$top/scripts/demo" --no-build
KillMode=mixed
TimeoutStopSec=150
Restart=on-failure
RestartSec=5

[Install]
WantedBy=default.target
EOF
  systemctl --user daemon-reload
  systemctl --user enable --now marvane-demo.service
  echo "demo: installed $unit; it starts at log-in (for boot: loginctl enable-linger $(id -un))"
  echo "demo: follow it with: journalctl --user -fu marvane-demo"
}

service_remove() {
  local unit
  unit=$(service_unit_path)
  if [ ! -f "$unit" ]; then
    echo "demo: no service is installed ($unit does not exist); nothing removed"
    return 0
  fi
  if command -v systemctl >/dev/null; then systemctl --user disable --now marvane-demo.service 2>/dev/null || true; fi
  rm -f "$unit"
  if command -v systemctl >/dev/null; then systemctl --user daemon-reload 2>/dev/null || true; fi
  echo "demo: removed $unit"
}
